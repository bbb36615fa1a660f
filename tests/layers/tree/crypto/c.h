#pragma once
#include "runtime/a.h"
#include "../../project/device/binding.h"
