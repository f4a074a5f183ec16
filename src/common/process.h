#pragma once
// Running a child process, the one way the program does it: an explicit map of descriptors,
// default signal handling, and an owner that never leaves the child running or unreaped.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/result.h"

namespace common {

// Both ends of a pipe, close-on-exec and numbered 4 or more, so that moving them onto a
// child's descriptors 0 to 3 never overwrites one with another.
struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe();

// What to start.
struct Command {
  // A name with a slash is run as it stands; any other is searched on PATH (see
  // program_candidates).
  std::string program;
  std::vector<std::string> argv;  // argv[0] included
  // {child's descriptor, ours}: the child gets exactly these and no other descriptor.
  std::vector<std::pair<int, int>> descriptors;
  // The child's whole environment, as "NAME=value"; nothing: ours.
  std::optional<std::vector<std::string>> environment;
};

// A started child, killed and reaped when it goes without having been waited for.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  ~Child();
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)) {}
  Child& operator=(Child other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(name_, other.name_);
    return *this;
  }

  pid_t pid() const { return pid_; }

  // Waits for the end and gives the wait status. A termination signal breaks the wait off
  // (within a tenth of a second) with the failure "NAME: interrupted"; the child is then
  // still ours, and is killed and reaped when this goes.
  Result<int> wait();

  // Waits for the end whatever signal arrives meanwhile, and gives the wait status.
  int wait_to_end();

 private:
  pid_t pid_ = -1;
  std::string name_;  // argv[0], for messages
};

// The paths tried in order for `program` with PATH at `path` (nothing: unset), as the
// shell has them: a name with a slash as it stands; PATH unset is /bin, then /usr/bin; an
// empty entry is the current folder; an empty name has none.
std::vector<std::string> program_candidates(const std::string& program,
                                            const std::optional<std::string>& path);

// Starts `command` with its descriptors as mapped, every signal at its default action (but
// the two the C library keeps for itself, which it hands on ignored) and none blocked. Failures
// name the program with the system's message; where no such program exists, the kind is not_found.
Result<Child> spawn(const Command& command);

// What a child run to its end (or its time limit) said.
struct Captured {
  int status = 0;          // the wait status
  std::string output;      // what was kept of what it said, as each runner tells
  bool timed_out = false;  // killed at the time limit
};

// Runs `argv` (argv[0] the program, found as spawn finds it) with standard input closed
// (/dev/null), its standard output and error together captured, killing it once `limit` has
// passed; what it writes past `max_output` bytes is read and dropped, so it never blocks on a
// full pipe. The output is its first `max_output` bytes.
Result<Captured> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              std::size_t max_output);

// Runs `command` on our terminal as it is, its own descriptor map replaced: standard input and
// output are ours, and what it writes to standard error goes on to ours as it comes. The
// output is the end of that, `keep` / 2 bytes at least: where a failure's reason is.
Result<Captured> run_telling(Command command, std::size_t keep);

// While one lives, writing to a pipe that nobody reads any more fails with EPIPE instead of
// ending the program with SIGPIPE; a SIGPIPE raised meanwhile is taken back.
class SigpipeHeld {
 public:
  SigpipeHeld();
  ~SigpipeHeld();
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_only_, old_mask_;
  bool was_pending_ = false;
};

}  // namespace common
