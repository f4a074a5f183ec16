#pragma once
// A check that needs what this machine may not have (root, a tool, a kernel feature) is
// skipped where it is missing, with the reason. Under CI (the variable CI set), where every
// check is meant to run, a missing need fails instead: a skip there would pass silently.

#include <gtest/gtest.h>

#include <cstdlib>

#define NEEDS(condition, why)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      if (std::getenv("CI") != nullptr) GTEST_FAIL() << "needed under CI: " << why; \
      GTEST_SKIP() << why;                                                          \
    }                                                                               \
  } while (0)
