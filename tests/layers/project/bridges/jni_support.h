#pragma once
#include <jni.h>
#include "runtime/wipe.h"
