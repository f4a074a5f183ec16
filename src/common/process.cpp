#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "common/signals.h"

extern char** environ;

namespace common {

namespace {

// How long a wait may go without looking at the termination flag.
constexpr int WAIT_TICK_MS = 100;

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The child's descriptors as mapped and no others. Every source is first copied above all
// sources and all targets, so that placing one can never overwrite another still to come,
// whatever the numbers; the copies go with everything else above the highest target.
void map_descriptors(posix_spawn_file_actions_t& actions,
                     const std::vector<std::pair<int, int>>& descriptors) {
  int highest_target = -1, highest = 2;
  for (const auto& [target, source] : descriptors) {
    highest_target = std::max(highest_target, target);
    highest = std::max({highest, target, source});
  }
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, descriptors[i].second,
                                     highest + 1 + static_cast<int>(i));
  }
  for (int fd = 0; fd <= highest_target; ++fd) {
    const auto mapped = std::find_if(descriptors.begin(), descriptors.end(),
                                     [fd](const auto& entry) { return entry.first == fd; });
    if (mapped == descriptors.end()) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(
          &actions, highest + 1 + static_cast<int>(mapped - descriptors.begin()), fd);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, highest_target + 1);
}

}  // namespace

std::vector<std::string> program_candidates(const std::string& program,
                                            const std::optional<std::string>& path) {
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> candidates;
  if (program.empty()) return candidates;
  const std::string folders = path.value_or("/bin:/usr/bin");
  for (std::size_t start = 0;;) {
    const std::size_t colon = folders.find(':', start);
    const std::string folder = folders.substr(start, colon - start);
    candidates.push_back((folder.empty() ? "." : folder) + "/" + program);
    if (colon == std::string::npos) return candidates;
    start = colon + 1;
  }
}

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Result<Pipe>::failure(os_error("pipe", errno));
  const UniqueFd read(ends[0]), write(ends[1]);
  Pipe pipe{UniqueFd(::fcntl(read.get(), F_DUPFD_CLOEXEC, 4)),
            UniqueFd(::fcntl(write.get(), F_DUPFD_CLOEXEC, 4))};
  if (!pipe.read || !pipe.write) return Result<Pipe>::failure(os_error("pipe", errno));
  return pipe;
}

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_to_end();
}

Result<int> Child::wait() {
  // A descriptor for the child lets the wait wake up to look at the termination flag, with
  // no gap in which a signal could arrive unseen before a blocking wait.
  const UniqueFd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  while (true) {
    if (termination_signal() != 0) return Result<int>::failure(name_ + ": interrupted");
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, watch ? WNOHANG : 0);
    if (got == pid_) {
      pid_ = -1;
      return status;
    }
    if (got < 0 && errno != EINTR) {
      const int error = errno;
      pid_ = -1;  // not ours to wait for any more (ECHILD)
      return Result<int>::failure(os_error(name_, error));
    }
    if (watch) {
      pollfd ended{watch.get(), POLLIN, 0};
      ::poll(&ended, 1, WAIT_TICK_MS);
    }
  }
}

int Child::wait_to_end() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

Result<Child> spawn(const Command& command) {
  std::vector<char*> argv = c_strings(command.argv);
  std::vector<char*> envp;
  if (command.environment) envp = c_strings(*command.environment);
  char* const* env = command.environment ? envp.data() : environ;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  map_descriptors(actions, command.descriptors);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // As execvp does: a folder where the program is missing is passed over, and one where it
  // may not be run is remembered.
  int error = ENOENT;
  pid_t pid = -1;
  const char* path = std::getenv("PATH");
  for (const std::string& candidate : program_candidates(
           command.program, path != nullptr ? std::optional<std::string>(path) : std::nullopt)) {
    const int tried =
        ::posix_spawn(&pid, candidate.c_str(), &actions, &attributes, argv.data(), env);
    if (tried == 0) {
      error = 0;
      break;
    }
    if (tried != ENOENT && tried != ENOTDIR) error = tried;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return Result<Child>::failure(os_error(command.program, error),
                                  error == ENOENT ? Failure::not_found : Failure::failed);
  }
  return Child(pid, command.argv.front());
}

namespace {

// Runs `command` with `pipe`'s writing end among its descriptors, handing each piece read from
// the pipe to `heard` with what was kept so far, until the child has ended (or `limit` has
// passed, when it is killed). The child's end, not the pipe's, ends the wait: a program it left
// behind may hold the pipe open.
Result<Captured> run_reading(const Command& command, Pipe pipe,
                             std::optional<std::chrono::milliseconds> limit,
                             const std::function<void(std::string&, std::string_view)>& heard) {
  Result<Child> child = spawn(command);
  if (!child) return child.error();
  pipe.write = UniqueFd();
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  ::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK);
  const auto deadline =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds());
  Captured captured;
  char buffer[4096];
  // Where the child cannot be watched, the pipe's end is all there is to go by.
  for (bool done = false; !done && (ended || pipe.read);) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (limit && left.count() <= 0) {
      captured.timed_out = true;
      ::kill(child->pid(), SIGKILL);
      break;
    }
    pollfd watched[2] = {{pipe.read ? pipe.read.get() : -1, POLLIN, 0}, {ended.get(), POLLIN, 0}};
    if (::poll(watched, 2, limit ? static_cast<int>(left.count()) : -1) < 0 && errno != EINTR) {
      break;
    }
    done = watched[1].revents != 0;
    ssize_t got = 0;
    while (pipe.read && ((got = ::read(pipe.read.get(), buffer, sizeof buffer)) > 0 ||
                         (got < 0 && errno == EINTR))) {
      if (got > 0) heard(captured.output, {buffer, static_cast<std::size_t>(got)});
    }
    if (got == 0) pipe.read = UniqueFd();
  }
  captured.status = child->wait_to_end();
  return captured;
}

}  // namespace

Result<Captured> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              std::size_t max_output) {
  const UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nothing) return Result<Captured>::failure(os_error("/dev/null", errno));
  Result<Pipe> out = make_pipe();
  if (!out) return out.error();
  const int write = out->write.get();
  return run_reading({argv.front(), argv, {{0, nothing.get()}, {1, write}, {2, write}}, {}},
                     std::move(*out), limit, [&](std::string& kept, std::string_view piece) {
                       kept.append(piece.substr(0, max_output - std::min(max_output, kept.size())));
                     });
}

Result<Captured> run_telling(Command command, std::size_t keep) {
  Result<Pipe> errors = make_pipe();
  if (!errors) return errors.error();
  command.descriptors = {{0, 0}, {1, 1}, {2, errors->write.get()}};
  return run_reading(command, std::move(*errors), std::nullopt,
                     [&](std::string& kept, std::string_view piece) {
                       // Where the terminal refuses a write, the copy is lost, but the end
                       // is kept all the same.
                       (void)write_all(STDERR_FILENO, "standard error", piece.data(), piece.size());
                       kept += piece;
                       if (kept.size() > keep) kept.erase(0, kept.size() - keep / 2);
                     });
}

SigpipeHeld::SigpipeHeld() {
  sigemptyset(&pipe_only_);
  sigaddset(&pipe_only_, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
  sigset_t pending;
  ::sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeHeld::~SigpipeHeld() {
  if (!was_pending_) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_only_, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace common
