#pragma once
// Shared libraries opened when first needed rather than by the loader at every start: a
// library and everything it pulls in cost each start time, even one that never uses them.

#include <string>

#include "common/result.h"

namespace common {

// Opens the library by its file name (its soname), once per process; the answer, a handle
// or the loader's reason, is kept for later calls.
Result<void*> open_library(const char* soname);

// The address of `name` in the library, or null.
void* library_symbol(void* library, const char* name);

}  // namespace common
