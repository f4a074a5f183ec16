#pragma once
// What a writer killed halfway leaves in the store, and making what a writer finished
// durable. Only ever called with the store's lock held: stowly's own writers take turns, so
// a temporary file of ours found then belongs to a writer that died.

#include <ctime>
#include <optional>
#include <string>

#include "common/result.h"

namespace history::leftovers {

// Flushes the folder `folder` itself, so that the names made or renamed in it survive a
// power cut. A failure names the folder.
common::Status sync_folder(const std::string& folder);

// Removes the temporary files that libgit2 and the store write (objects/tmp_object_git2_*,
// objects/pack/pack_git2_*, .stowly-backups.XXXXXX and the like), when each is a regular
// file of ours. Nothing is followed through a link. Best effort: what cannot be removed
// stays. A lock file is removed only when `holder_died` (StoreLock::holder_died) says a
// writer of ours died holding the store, and the lock file is no older than that writer:
// any other may belong to a git the user runs.
void clear(const std::string& store, const std::string& branch,
           const std::optional<timespec>& holder_died);

// A lock file that would stop `branch` from moving: its name below the store and when it
// was last changed.
struct LockFile {
  std::string name;  // "refs/heads/HOST.lock"
  std::time_t left = 0;
};
std::optional<LockFile> lock_in_the_way(const std::string& store, const std::string& branch);

// Removes the lock file `name` below the store, only when it is a regular file.
common::Status remove_lock(const std::string& store, const std::string& name);

}  // namespace history::leftovers
