#pragma once
#include "runtime/a.h"
