#include "node.h"
#include <windows.h>
#include "platform/das.h"
#include "api/bp.h"
#include "runtime/wipe.h"
#include "sdf.h"
