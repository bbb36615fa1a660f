#pragma once
#include "sdf.h"
#include "../sdf/crypto/hash.h"
