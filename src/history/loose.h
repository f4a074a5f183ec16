#pragma once
// Loose objects checked before libgit2 reads them: the libgit2 of Debian 12 never returns
// from reading a loose object whose compressed stream is cut short, and a damaged store must
// give a message, not hang the program.

#include <git2.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace history::loose {

// Fails, naming the object, when the loose object `id` is there but its stream does not
// inflate to its end. Nothing there (packed, or missing) is left to libgit2.
common::Status check(const std::string& store, const git_oid& id);

// The ids of the loose objects in the store now, sorted.
std::vector<git_oid> ids(const std::string& store);

// Whether the sorted `ids` hold `id`.
bool holds(const std::vector<git_oid>& ids, const git_oid& id);

}  // namespace history::loose
