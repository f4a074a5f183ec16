#pragma once
// Loose objects checked before libgit2 reads them: the libgit2 of Debian 12 never returns
// from reading a loose object whose compressed stream is cut short, and a damaged store must
// give a message, not hang the program.

#include <git2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace history::loose {

// Where the loose object `id` is kept: "STORE/objects/12/3456...".
std::string path_of(const std::string& store, const git_oid& id);

// The loose objects of the store now, sorted, as libgit2's loose backend lists them.
common::Result<std::vector<git_oid>> ids(const std::string& store);

// Whether the sorted `ids` hold `id`.
bool holds(const std::vector<git_oid>& ids, const git_oid& id);

// Fails, naming the object, when the loose object `id` is there but its stream does not
// inflate to its end. Nothing there (packed, or missing) is left to libgit2. One whose header
// says it is larger than `largest` is not inflated further: beyond_limit.
common::Status check(const std::string& store, const git_oid& id,
                     std::uint64_t largest = UINT64_MAX);

}  // namespace history::loose
