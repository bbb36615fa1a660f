#pragma once
#include "channel/x.h"
#include "crypto/c.h"
#include "context/ctx.h"
