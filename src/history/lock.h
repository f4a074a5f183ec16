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

}  // namespace history
