#pragma once
#include "backends/z.h"
#include "sdf.h"
