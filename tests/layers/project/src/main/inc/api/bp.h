#pragma once
#include "services/ams.h"
