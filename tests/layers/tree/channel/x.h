#pragma once
#include "context/ctx.h"
int table[2] = {1, 2};  // ; [ brackets and semicolons keep the line count
#define TWO_LINES(a) \
  (a)
#include "api/y.h"
  #  include "backends/z.h"
// #include "api/y.h"
