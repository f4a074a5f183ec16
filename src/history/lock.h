#pragma once
// The store's lock: recording, packing, push and pull happen one process at a time, so none
// reads objects another is packing away or moves a branch under another. The lock file is
// marked while held and cleared on letting go, so the next holder knows when one died.

#include <ctime>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/result.h"
#include "safety/progress.h"

namespace history {

// The lock file's name in the store.
inline constexpr const char* LOCK_FILE = "stowly.lock";

// Holds the lock of the store at `store` while it lives.
class StoreLock {
 public:
  // Waits for the lock as long as it takes. With `progress`, the wait is a poll that tells
  // the seconds waited (Stage::waiting) and stops, cancelled, when progress answers false.
  static common::Result<StoreLock> take(const std::string& store,
                                        const safety::Progress& progress = {});

  StoreLock(StoreLock&&) = default;
  StoreLock& operator=(StoreLock&&) = default;
  ~StoreLock();

  // When the holder before this one died holding the lock: the time it took it. What that
  // holder left (a lock file of libgit2's) is no older than this.
  const std::optional<timespec>& holder_died() const { return holder_died_; }

 private:
  StoreLock(common::UniqueFd fd, std::optional<timespec> died)
      : fd_(std::move(fd)), holder_died_(died) {}
  common::UniqueFd fd_;  // closing it lets go of the lock
  std::optional<timespec> holder_died_;
};

// A lock file of another program's in the way of recording.
struct LockInTheWay {
  std::string name;     // below the store: "refs/heads/HOST.lock"
  std::time_t age = 0;  // seconds since it was last changed
  std::string said;     // "refs/heads/HOST.lock is in the way, left 3 days ago"
};

}  // namespace history

// What a writer killed halfway leaves in the store. Only ever called with the store's lock
// held: stowly's own writers take turns, so a temporary file of ours found then belongs to a
// writer that died.
namespace history::leftovers {

// Removes the temporary files that libgit2 and the store write (objects/tmp_object_git2_*,
// objects/pack/pack_git2_*, .stowly-backups.XXXXXX and the like), when each is a regular
// file of ours. Nothing is followed through a link. Best effort: what cannot be removed
// stays. A lock file is removed only when `holder_died` (StoreLock::holder_died) says a
// writer of ours died holding the store, and the lock file is no older than that writer:
// any other may belong to a git the user runs.
void clear(const std::string& store, const std::string& branch,
           const std::optional<timespec>& holder_died);

// A lock file of another program's that would stop `branch` from moving.
std::optional<LockInTheWay> lock_in_the_way(const std::string& store, const std::string& branch);

}  // namespace history::leftovers
