#pragma once
#include "jni_support.h"
