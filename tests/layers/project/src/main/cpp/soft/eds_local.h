#pragma once
#include "platform/das.h"
