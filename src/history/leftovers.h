#pragma once
// What a writer killed halfway leaves in the store, and making what a writer finished
// durable. Only ever called with the store's lock held: stowly's own writers take turns, so
// a lock file or a temporary file of ours found then belongs to a writer that died.

#include <string>

#include "common/result.h"

namespace history::leftovers {

// Flushes the folder `folder` itself, so that the names made or renamed in it survive a
// power cut. A failure names the folder.
common::Status sync_folder(const std::string& folder);

// Removes the lock files of `branch` (a full ref name), of packed-refs and of creating the
// store (HEAD, config), and the temporary files that libgit2 and the store write
// (objects/tmp_object_git2_*, objects/pack/pack_git2_*, .stowly-backups.XXXXXX and the like),
// when each is a regular file of ours. Nothing is followed through a link. Best effort: what
// cannot be removed stays, and a lock that stays is named by `lock_in_the_way`.
void clear(const std::string& store, const std::string& branch);

// The path of a lock file that would stop `branch` from moving, or empty when there is none.
std::string lock_in_the_way(const std::string& store, const std::string& branch);

}  // namespace history::leftovers
