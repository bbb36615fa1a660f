#pragma once
#include "api/bp.h"
