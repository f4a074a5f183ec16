#pragma once
// The long passes over a file, and how they tell how far they have come and hear a stop.

#include <cstdint>
#include <functional>

namespace safety {

enum class Stage {
  backing_up,
  checking,
  restoring,
  comparing,
  recording,         // a version written into the history
  waiting,           // for another process to let go of the history: `done` is the seconds waited
  waiting_for_lock,  // for another program's lock file in the history: the same
};

// Told between pieces how far a pass has come (`done` of `total` bytes); false asks to stop.
// A pass that may stop then fails with the kind `cancelled`; restoring, once begun, always
// runs to its end.
using Progress = std::function<bool(Stage stage, std::uint64_t done, std::uint64_t total)>;

}  // namespace safety
