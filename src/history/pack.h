#pragma once
// Keeping the store small: loose objects gathered into a pack by libgit2's pack builder, and
// packs rolled up so their number stays logarithmic. Only ever called with the store's lock
// held, so no other process writes meanwhile; an object is removed only once the pack that
// holds it is on disk.

#include <git2.h>

#include <cstdint>
#include <string>

#include "common/result.h"

namespace history::packing {

// Loose objects that make a pack worth writing: about nine records' worth.
inline constexpr std::size_t LOOSE_TO_PACK = 64;

// Bytes of packs rolled up at once after an edit, unless a sixteenth of the store's own packs
// is more. libgit2 computes every delta afresh when it rolls packs up, so this keeps the pause
// to a fraction of a second while the store is small.
inline constexpr std::uint64_t ROLL_UP_AFTER_EDIT = std::uint64_t{1} << 20;

// How many loose objects the store holds; 0 when they cannot be listed.
std::size_t loose_count(const std::string& store);

// Packs the loose objects once there are at least `least` of them, then removes those the
// new pack holds; then rolls up packs while the smallest ones together reach half the size
// of the next, at most `max_roll_up` bytes at once (or a sixteenth of all, if more). Packs
// marked kept (those fetched from other machines) are never read, nor loose objects or packs
// holding an object beyond MAX_CONTENT. A loose object that is damaged stops the
// packing, named in the failure.
common::Status pack_loose(git_repository* repo, const std::string& store, std::size_t least,
                          std::uint64_t max_roll_up);

}  // namespace history::packing
