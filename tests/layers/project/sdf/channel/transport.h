#pragma once
#include "runtime/wipe.h"
