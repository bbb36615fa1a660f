#include "generated_natives.h"
#include "jni_support.h"
#include "api/bp.h"
#include "sdf.h"
#include "services/ams.h"
#include <channel/transport.h>
