#pragma once
#include <cstdint>
#include <sys/types.h>
#include "sdf.h"
#include "b.h"
#include "runtime/b.h"
#include "crypto/c.h"
