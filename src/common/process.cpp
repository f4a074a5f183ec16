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

Result<Captured> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              std::size_t max_output) {
  const UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nothing) return Result<Captured>::failure(os_error("/dev/null", errno));
  Result<Pipe> out = make_pipe();
  if (!out) return out.error();
  Result<Child> child = spawn({argv.front(),
                               argv,
                               {{0, nothing.get()}, {1, out->write.get()}, {2, out->write.get()}},
                               std::nullopt});
  if (!child) return child.error();
  out->write = UniqueFd();
  Captured captured;
  // The child's end, not the pipe's, ends the wait: a program it left behind may hold the
  // pipe open.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  if (!ended) return Result<Captured>::failure(os_error("pidfd_open", errno));
  ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (bool done = false; !done;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      captured.timed_out = true;
      ::kill(child->pid(), SIGKILL);
      break;
    }
    pollfd watched[2] = {{ended.get(), POLLIN, 0}, {out->read.get(), POLLIN, 0}};
    if (::poll(watched, out->read ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    done = watched[0].revents != 0;
    ssize_t got = 0;
    while (out->read && (got = ::read(out->read.get(), buffer, sizeof buffer)) > 0) {
      const std::size_t room = max_output - std::min(max_output, captured.output.size());
      captured.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    if (got == 0) out->read = UniqueFd();
  }
  captured.status = child->wait_to_end();
  return captured;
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
