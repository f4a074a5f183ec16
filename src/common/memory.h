#pragma once
// Memory made present ahead of its use. The first touch of each fresh page of memory costs a
// fault, and on a virtual machine a fault costs some ten microseconds: the few hundred KiB a
// start touches page by page would take longer than everything else the start does. Made
// present in one call, the same pages cost about a tenth of that.

#include <cstddef>

namespace common {

// Makes `bytes` of heap present, at the place the allocations that follow will take: they
// touch no fresh page until they have used it up. False where the system cannot (Linux
// before 5.14); the heap then fills page by page as it always did.
bool make_heap_present(std::size_t bytes);

}  // namespace common
