#pragma once
// Memory made present ahead of its use. The first touch of each fresh page of memory costs a
// fault, and on a virtual machine a fault costs some ten microseconds: the few hundred KiB a
// start touches page by page would take longer than everything else the start does, and a
// large configuration touches megabytes.

#include <cstddef>

namespace common {

// Grows the heap by `bytes` on huge pages, where the system gives them on request, for a
// large load that follows: the memory then comes in a fault for every 2 MiB instead of one
// for every 4 KiB. The heap keeps the room; nothing is touched yet.
void grow_heap_on_huge_pages(std::size_t bytes);

// Makes `bytes` of heap present in one call, at the place the allocations that follow will
// take: they touch no fresh page until they have used it up, and the call costs about a tenth
// of the faults it spares. False where the system cannot (Linux before 5.14), and where the
// heap already grows on huge pages, whose faults are already few; the heap then fills as it
// would have.
bool make_heap_present(std::size_t bytes);

}  // namespace common
