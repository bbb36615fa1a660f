#include "x.h"
#include "../runtime/a.h"
#include "../api/y.h"
#include <api/y.h>
