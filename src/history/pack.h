#pragma once
// Keeping the store small: loose objects gathered into a pack, and packs rolled up so their
// number stays logarithmic. Only ever called with the store's lock held, so no other
// process writes meanwhile; an object is removed only once the pack that holds it is on disk.

#include <git2.h>

#include <cstddef>
#include <string>

#include "common/result.h"

namespace history::packing {

// The fan-out folders of loose objects in the store at `store`. Packing removes them once
// empty, so while loose objects are few this counts them (nearly) with a single listing.
std::size_t fan_out_folders(const std::string& store);

// Packs every loose object, then removes those the new pack holds; then rolls up packs
// while the smallest ones together reach half the size of the next, at most `max_roll_up`
// objects at once. libgit2 computes every delta afresh when it rolls packs up (about 0.1 ms
// an object), so a record keeps to ROLL_UP_WHILE_RECORDING, a pause of a fraction of a
// second, and a larger roll-up is left to an explicit pack at a quiet moment.
common::Status pack_loose(git_repository* repo, const std::string& store, std::size_t max_roll_up);

inline constexpr std::size_t ROLL_UP_WHILE_RECORDING = 4000;

}  // namespace history::packing
