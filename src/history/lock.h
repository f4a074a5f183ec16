#pragma once
// The store's lock: recording, packing, push and pull happen one process at a time, so none
// reads objects another is packing away or moves a branch under another.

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

 private:
  explicit StoreLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
  common::UniqueFd fd_;  // closing it lets go of the lock
};

}  // namespace history
