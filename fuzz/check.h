// Check(condition): stops a fuzz run on a broken promise, naming it, so that libFuzzer keeps
// the input that broke it.
#pragma once

#include <cstdio>

#define Check(condition)                                                    \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "broken: %s (line %d)\n", #condition, __LINE__); \
      __builtin_trap();                                                     \
    }                                                                       \
  } while (0)
