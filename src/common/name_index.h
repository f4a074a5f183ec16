#pragma once
// Where each name sits in a list that keeps its own order, so that a name is found without
// a scan. It holds positions, never pointers or names: a copy of the list and its index stays
// valid however the list's storage moves, and the names are read from the list itself,
// through the `name_at(position)` its owner passes, so they are not held twice. One flat
// table of small slots, with no allocation per name: a list of tens of thousands of groups
// is indexed in a few hundred kilobytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

class NameIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The position of `name`, or npos.
  template <class NameAt>
  std::size_t find(std::string_view name, const NameAt& name_at) const {
    if (slots_.empty()) return npos;
    const Slot& slot = slots_[slot_for(name, hash_of(name), name_at)];
    return slot.position == EMPTY ? npos : slot.position;
  }

  // Records `name` at `position` unless it is known; gives the position it has and whether
  // it was new.
  template <class NameAt>
  std::pair<std::size_t, bool> insert(std::string_view name, std::size_t position,
                                      const NameAt& name_at) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint32_t hash = hash_of(name);
    Slot& slot = slots_[slot_for(name, hash, name_at)];
    if (slot.position != EMPTY) return {slot.position, false};
    slot = {static_cast<std::uint32_t>(position), hash};
    ++used_;
    return {position, true};
  }

  // Indexes the first `count` names of the list afresh, all at once: after a removal, which
  // moves every later name up by one, or after names were added without a lookup. Names go
  // in the order of their slots, so the table is written from one end to the other: put in
  // at random, each name of a large list waits for a slot out of the cache, and that was
  // most of loading a file of tens of thousands of groups. False when a name is there
  // twice; the first is then the one indexed.
  template <class NameAt>
  bool rebuild(std::size_t count, const NameAt& name_at) {
    slots_.clear();
    used_ = 0;
    reserve(count);
    std::vector<std::uint32_t> hashes(count);
    for (std::size_t position = 0; position < count; ++position) {
      hashes[position] = hash_of(name_at(position));
    }
    bool distinct = true;
    for (const std::uint32_t position : in_slot_order(hashes)) {
      // A name is read only where a slot's hash is the same: in slot order the names come
      // in no order at all, and reading each would wait on the cache once more.
      const std::uint32_t hash = hashes[position];
      std::size_t i = hash & mask();
      while (slots_[i].position != EMPTY &&
             !(slots_[i].hash == hash && name_at(slots_[i].position) == name_at(position))) {
        i = (i + 1) & mask();
      }
      if (slots_[i].position != EMPTY) {
        distinct = false;
        continue;
      }
      slots_[i] = {position, hash};
      ++used_;
    }
    return distinct;
  }

  // Room for `count` names without growing.
  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (size * 3 < count * 4) size *= 2;
    if (size > slots_.size()) grow(size);
  }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  // The hash is kept in the slot: most probes end on it without reading a name, and growing
  // reads no name at all.
  struct Slot {
    std::uint32_t position = EMPTY;
    std::uint32_t hash = 0;
  };

  static std::uint32_t hash_of(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  }
  std::size_t mask() const { return slots_.size() - 1; }
  // The slot holding `name`, or the empty one where it would go; the table is never full.
  template <class NameAt>
  std::size_t slot_for(std::string_view name, std::uint32_t hash, const NameAt& name_at) const {
    std::size_t i = hash & mask();
    while (slots_[i].position != EMPTY &&
           !(slots_[i].hash == hash && name_at(slots_[i].position) == name)) {
      i = (i + 1) & mask();
    }
    return i;
  }
  void grow(std::size_t size);
  // The positions of `hashes`, ordered by the part of the table their slots fall in, and
  // in their own order within each part.
  std::vector<std::uint32_t> in_slot_order(const std::vector<std::uint32_t>& hashes) const;

  // A power of two long, at most three quarters used: eight slots share a cache line, so the
  // longer runs of a fuller table cost little, and tens of thousands of names take half the
  // memory they would at half full.
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace common
