#include "binding.h"
#include "jni_support.h"
#include "runtime/wipe.h"
#include "api/bp.h"
