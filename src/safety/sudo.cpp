#include "safety/sudo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "safety/editor.h"

extern char** environ;

namespace safety {

using common::os_error;
using common::Result;
using common::Status;
using common::UniqueFd;

Access access_for(const FileAccess& file, uid_t user) {
  if (user == 0 || !file.exists || file.writable) return Access::direct;
  if (file.readable) return Access::through_sudo;
  // Another user's file that we may not read stays as it always was: no backup, and an
  // editor that cannot open it says so.
  return file.owner == 0 ? Access::root_only : Access::direct;
}

FileAccess look_at(const std::string& path) {
  FileAccess file;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return file;
  file.exists = true;
  file.owner = info.st_uid;
  file.readable = ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
  file.writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return file;
}

Access access_of(const std::string& path) {
  return access_for(look_at(path), ::geteuid());
}

std::string keeps_no_copy(const std::string& path) {
  return common::base_name(path) + ": only root can read it; stowly keeps no copy of it";
}

std::string edit_without_backup(const std::string& path) {
  return "only root can read " + common::base_name(path) + ": edit it without a backup?";
}

Result<std::string> find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  for (std::string candidate : common::program_candidates(
           program, path != nullptr ? std::optional<std::string>(path) : std::nullopt)) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    // sudo runs it from wherever it likes: a relative path would lead elsewhere.
    if (candidate.front() != '/') candidate = common::join(common::current_folder(), candidate);
    return candidate;
  }
  return Result<std::string>::failure(os_error(program, ENOENT), common::Failure::not_found);
}

Result<SudoEdit> prepare_sudo_edit(const std::string& path, const std::string& editor) {
  using R = Result<SudoEdit>;
  const Result<std::string> sudo = find_program("sudo");
  if (!sudo) {
    return R::failure(common::base_name(path) +
                      " is not writable by you, and sudo is not installed");
  }
  const Result<std::string> found = find_program(editor);
  if (!found) return R::failure("error: editor '" + editor + "' not found");
  // sudo splits SUDO_EDITOR into words at blanks, with no way to quote one.
  if (found->find_first_of(" \t\n") != std::string::npos) {
    return R::failure(common::base_name(path) +
                      " not edited: sudo would split the editor's path '" + *found +
                      "' at its blank");
  }
  return SudoEdit{*sudo, *found};
}

namespace {

// Passes what a child writes on a pipe on to our standard error, and keeps its last line.
class ErrorsPassedOn {
 public:
  // Reads what is there; false once the pipe has ended.
  bool take(int fd) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0) return false;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno == EAGAIN;
      // Our standard error is the terminal sudo was handed: where it refuses a write, the
      // copy is lost, but the last line, which the message quotes, is kept below all the same.
      (void)common::write_all(STDERR_FILENO, "standard error", buffer,
                              static_cast<std::size_t>(got));
      for (ssize_t i = 0; i < got; ++i) add(buffer[i]);
    }
  }

  std::string last_line() const { return line_.empty() ? last_ : line_; }

 private:
  static constexpr std::size_t LONGEST = 500;
  void add(char c) {
    if (c == '\n') {
      if (!line_.empty()) last_ = std::move(line_);
      line_.clear();
    } else if (c != '\r' && line_.size() < LONGEST) {
      line_ += c;
    }
  }
  std::string line_;
  std::string last_;
};

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Runs sudo with our terminal, its standard error passed on and its last line kept; with
// `feed`, what it gives goes to sudo's standard input. Fails with that last line (or how sudo
// ended) unless sudo ended with status 0.
Status run_sudo(const std::string& sudo, std::vector<std::string> argv,
                std::optional<std::vector<std::string>> environment, const ContentWriter* feed) {
  const InterruptsIgnored ignored;
  const common::SigpipeHeld no_sigpipe;
  Result<common::Pipe> errors = common::make_pipe();
  if (!errors) return errors.error();
  std::optional<common::Pipe> input;
  if (feed) {
    Result<common::Pipe> made = common::make_pipe();
    if (!made) return made.error();
    input = std::move(*made);
  }
  common::Command command{sudo,
                          std::move(argv),
                          {{0, input ? input->read.get() : 0}, {1, 1}, {2, errors->write.get()}},
                          std::move(environment)};
  Result<common::Child> child = common::spawn(command);
  if (!child) return child.error();
  errors->write = UniqueFd();
  if (input) input->read = UniqueFd();
  if (!set_nonblocking(errors->read.get())) return Status::failure(os_error("pipe", errno));

  ErrorsPassedOn passed;
  bool errors_open = true;
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  Status fed;
  if (input) {
    if (!set_nonblocking(input->write.get())) return Status::failure(os_error("pipe", errno));
    bool refused = false;  // sudo or the other side went before taking it all
    const ContentSink put = [&](const void* data, std::size_t size) -> Status {
      const char* at = static_cast<const char*>(data);
      while (size > 0 && !refused) {
        pollfd fds[2] = {{input->write.get(), POLLOUT, 0},
                         {errors_open ? errors->read.get() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
          return Status::failure(os_error("poll", errno));
        if (fds[1].revents != 0) errors_open = passed.take(errors->read.get());
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
          refused = true;
        } else if ((fds[0].revents & POLLOUT) != 0) {
          const ssize_t wrote = ::write(input->write.get(), at, size);
          if (wrote > 0) {
            at += wrote;
            size -= static_cast<std::size_t>(wrote);
          } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            refused = true;
          }
        }
      }
      return refused ? Status::failure("sudo: ended before it took the content") : Status();
    };
    fed = (*feed)(put);
    input->write = UniqueFd();  // the end of the content
  }
  // Until sudo has ended: a program it started may keep the pipe open after it.
  while (errors_open) {
    pollfd fds[2] = {{errors->read.get(), POLLIN, 0}, {ended ? ended.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) errors_open = passed.take(errors->read.get());
    if (fds[1].revents != 0) {
      passed.take(errors->read.get());
      break;
    }
  }
  const int status = child->wait_to_end();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return fed;
  std::string reason = passed.last_line();
  if (reason.empty()) {
    reason = WIFEXITED(status) ? "sudo ended with status " + std::to_string(WEXITSTATUS(status))
                               : "sudo was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return Status::failure(std::move(reason));
}

// Our environment with SUDO_EDITOR set, which sudo's edit mode takes before anything else.
std::vector<std::string> with_sudo_editor(const std::string& editor) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SUDO_EDITOR=", 12) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("SUDO_EDITOR=" + editor);
  return environment;
}

// The path as the user means it, whatever folder sudo runs the other side in. Links are
// left for that side to judge.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return common::join(common::current_folder(), path);
}

}  // namespace

Status sudo_edit(const SudoEdit& run, const std::string& path) {
  return run_sudo(run.sudo, {run.sudo, "-e", "--", absolute(path)}, with_sudo_editor(run.editor),
                  nullptr);
}

Status sudo_write_back(const std::string& sudo, const std::string& program, const std::string& path,
                       std::uint64_t size, const ContentWriter& write) {
  return run_sudo(sudo, {sudo, "--", program, "--write-back", absolute(path), std::to_string(size)},
                  std::nullopt, &write);
}

std::string own_program() {
  return common::read_link("/proc/self/exe").value_or("stowly");
}

namespace {

// Whether a user other than root could add, remove or rename what the folder holds. In a
// sticky folder they may not touch what is root's, which is all that matters above the last.
bool others_may_change(const struct stat& folder, bool sticky_protects) {
  if (folder.st_uid != 0) return true;
  const bool group = (folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0;
  const bool others = (folder.st_mode & S_IWOTH) != 0;
  if (!group && !others) return false;
  return !sticky_protects || (folder.st_mode & S_ISVTX) == 0;
}

// The folder open on `folder` and every one above it, judged as sudo's edit mode judges the
// folder of a file it writes: a user who may change them could swap what root writes.
Status check_folders(int folder, const std::string& path) {
  UniqueFd at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string text = common::folder_of(path);
  bool holding = true;
  while (at) {
    struct stat info {};
    if (::fstat(at.get(), &info) != 0) return Status::failure(os_error(text, errno));
    if (others_may_change(info, !holding)) {
      return Status::failure(path + ": " + text +
                             " may be changed by a user other than root, so root does not "
                             "write in it");
    }
    holding = false;
    UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up || ::fstat(up.get(), &above) != 0) return Status::failure(os_error(text, errno));
    if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return {};
    at = std::move(up);
    text = common::folder_of(text);
  }
  return Status::failure(os_error(text, errno));
}

}  // namespace

Status write_back_as_root(const std::string& path, std::uint64_t size, int input) {
  // Nothing from the caller's current folder.
  if (path.empty() || path.front() != '/') return Status::failure(path + ": not an absolute path");
  // As root, only root's links are followed: the user who asked is not trusted by root.
  Result<common::WriteTarget> target = common::resolve_for_write(path);
  if (!target) return target.error();
  if (Status folders = check_folders(target->folder.get(), target->path); !folders) {
    return folders;
  }
  const UniqueFd look(
      ::openat(target->folder.get(), target->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!look || ::fstat(look.get(), &info) != 0) return Status::failure(os_error(path, errno));
  if (!S_ISREG(info.st_mode)) return Status::failure(path + ": not a regular file");
  const ContentWriter from_input = [&](const ContentSink& put) -> Status {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t left = size;
    while (left > 0) {
      const ssize_t got =
          ::read(input, buffer.data(),
                 static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::failure(os_error("standard input", errno));
      if (got == 0) return {};  // write_back says how much was missing
      if (Status taken = put(buffer.data(), static_cast<std::size_t>(got)); !taken) return taken;
      left -= static_cast<std::uint64_t>(got);
    }
    char more = 0;
    if (::read(input, &more, 1) > 0) return Status::failure(path + ": more content than announced");
    return {};
  };
  // The folders are root's alone, so the path resolved above still leads to the same file.
  return write_back(target->path, size, std::nullopt, from_input, std::nullopt, InPlace::refused);
}

int write_back_mode(int argc, const char* const* argv) {
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", common::escaped(why).c_str());
    return 1;
  };
  if (argc != 4) return fail("usage: stowly --write-back PATH SIZE (run through sudo)");
  if (::geteuid() != 0) return fail("stowly --write-back runs only as root, through sudo");
  const std::string size_text = argv[3];
  std::uint64_t size = 0;
  const auto [end, error] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (error != std::errc() || end != size_text.data() + size_text.size() || size_text.empty()) {
    return fail("stowly --write-back: not a size: " + size_text);
  }
  if (const Status written = write_back_as_root(argv[2], size, STDIN_FILENO); !written) {
    return fail(written.message());
  }
  return 0;
}

}  // namespace safety
