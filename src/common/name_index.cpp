#include "common/name_index.h"

namespace common {

void NameIndex::grow(std::size_t size) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.position == EMPTY) continue;
    std::size_t i = slot.hash & mask();
    while (slots_[i].position != EMPTY) i = (i + 1) & mask();
    slots_[i] = slot;
  }
}

}  // namespace common
