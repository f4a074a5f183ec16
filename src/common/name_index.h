#pragma once
// Where each name sits in a list that keeps its own order, so that a name is found without
// a scan. It holds positions, never pointers or names: a copy of the list and its index stays
// valid however the list's storage moves, and the names are read from the list itself,
// through the `name_at(position)` its owner passes, so they are not held twice. One flat
// table of small slots, with no allocation per name: a list of tens of thousands of groups
// is indexed in a few hundred kilobytes.

#include <algorithm>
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
  // moves every later name up by one, or after names were added without a lookup. False
  // when a name is there twice; the first is then the one indexed.
  template <class NameAt>
  bool rebuild(std::size_t count, const NameAt& name_at) {
    std::vector<std::uint32_t> hashes(count);
    for (std::size_t position = 0; position < count; ++position) {
      hashes[position] = hash_of(name_at(position));
    }
    return rebuild_hashed(hashes, name_at);
  }

  // The same, for names whose hashes (by `hash_of`) were taken as they came, while each
  // name was at hand: read again afterwards, tens of thousands of names spread through
  // their list each wait for the cache. Names go in the order of their slots, so the table
  // is written from one end to the other: put in at random, each name of a large list waits
  // for a slot out of the cache, and that was most of loading a file of tens of thousands
  // of groups.
  template <class NameAt>
  bool rebuild_hashed(const std::vector<std::uint32_t>& hashes, const NameAt& name_at) {
    // A table already of the size needed, as a load that reserved room leaves it, is
    // emptied in place rather than made again.
    const std::size_t size = table_size_for(hashes.size());
    if (slots_.size() == size) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
    } else {
      slots_ = std::vector<Slot>(size);
    }
    used_ = 0;
    bool distinct = true;
    for (const Slot& added : in_slot_order(hashes)) {
      // A name is read only where a slot's hash is the same: in slot order the names come
      // in no order at all, and reading each would wait on the cache once more.
      std::size_t i = added.hash & mask();
      while (slots_[i].position != EMPTY &&
             !(slots_[i].hash == added.hash &&
               name_at(slots_[i].position) == name_at(added.position))) {
        i = (i + 1) & mask();
      }
      if (slots_[i].position != EMPTY) {
        distinct = false;
        continue;
      }
      slots_[i] = added;
      ++used_;
    }
    return distinct;
  }

  static std::uint32_t hash_of(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  }

  // Room for `count` names without growing.
  void reserve(std::size_t count) {
    const std::size_t size = table_size_for(count);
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

  static std::size_t table_size_for(std::size_t count) {
    std::size_t size = 16;
    while (size * 3 < count * 4) size *= 2;
    return size;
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
  // Each position with its hash, ordered by the part of the table their slots fall in, and
  // in their own order within each part: the hash comes along, so that putting them in
  // reads one list from end to end.
  std::vector<Slot> in_slot_order(const std::vector<std::uint32_t>& hashes) const;

  // A power of two long, at most three quarters used: eight slots share a cache line, so the
  // longer runs of a fuller table cost little, and tens of thousands of names take half the
  // memory they would at half full.
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace common
