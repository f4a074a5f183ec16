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
// while the smallest ones together reach half the size of the next (at most
// MAX_ROLL_UP objects at once, so a pause stays short).
common::Status pack_loose(git_repository* repo, const std::string& store);

inline constexpr std::size_t MAX_ROLL_UP = 60000;

}  // namespace history::packing
