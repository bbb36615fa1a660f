#pragma once
#include "crypto/c.h"
#include "channel/x.h"
