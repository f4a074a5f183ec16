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

std::vector<NameIndex::Slot> NameIndex::in_slot_order(
    const std::vector<std::uint32_t>& hashes) const {
  // A part is a few cache lines of slots: in order by part is as good as in order by slot
  // for the cache, and takes one counting pass.
  constexpr std::size_t SLOTS_PER_PART = 64;
  const std::size_t parts = slots_.size() / SLOTS_PER_PART + 1;
  const auto part_of = [&](std::uint32_t hash) { return (hash & mask()) / SLOTS_PER_PART; };
  std::vector<std::uint32_t> next(parts + 1, 0);
  for (const std::uint32_t hash : hashes) ++next[part_of(hash) + 1];
  for (std::size_t part = 1; part <= parts; ++part) next[part] += next[part - 1];
  std::vector<Slot> order(hashes.size());
  for (std::size_t position = 0; position < hashes.size(); ++position) {
    order[next[part_of(hashes[position])]++] = {static_cast<std::uint32_t>(position),
                                                hashes[position]};
  }
  return order;
}

}  // namespace common
