#include "safety/editor.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "common/result.h"

namespace safety {

namespace {

// The folders a name without a slash is looked for in, in order; an empty entry is the
// current folder, as the shell has it.
std::vector<std::string> search_folders() {
  const char* value = std::getenv("PATH");
  const std::string path = value != nullptr ? value : "/bin:/usr/bin";
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path.find(':', start);
    const std::string folder = path.substr(start, colon - start);
    folders.push_back(folder.empty() ? "." : folder);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return folders;
}

// The candidates to exec, decided before the fork so the child only calls exec.
std::vector<std::string> candidates_for(const std::string& editor) {
  if (editor.find('/') != std::string::npos) return {editor};
  std::vector<std::string> result;
  if (editor.empty()) return result;
  for (const std::string& folder : search_folders()) result.push_back(folder + "/" + editor);
  return result;
}

// Ignores the terminal's interrupt and quit keys while the editor has the terminal, the way
// system() does, and puts the earlier handling back when it goes.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int_);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~InterruptsIgnored() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

[[noreturn]] void exec_in_child(const std::vector<std::string>& candidates,
                                const std::string& editor, const std::string& path,
                                int report_fd) {
  for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // No descriptor of ours reaches the editor; the report pipe closes itself on exec.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

  char* const argv[] = {const_cast<char*>(editor.c_str()), const_cast<char*>(path.c_str()),
                        nullptr};
  // As execvp does: a folder where the program may not be run is remembered, one where it
  // is missing is passed over.
  int error = ENOENT;
  for (const std::string& candidate : candidates) {
    ::execv(candidate.c_str(), argv);
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
  }
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::string editor_name() {
  const char* value = std::getenv("EDITOR");
  return value != nullptr ? value : "nano";
}

common::Status run_editor(const std::string& editor, const std::string& path) {
  const std::vector<std::string> candidates = candidates_for(editor);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return common::Status::failure(common::os_error(editor, errno));
  }

  const InterruptsIgnored ignored;
  const pid_t child = ::fork();
  if (child == 0) exec_in_child(candidates, editor, path, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return common::Status::failure(common::os_error(editor, fork_error));
  }

  // The pipe closes without a word when exec succeeds; a number on it is exec's error.
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  // The editor is never left running behind us, whatever signal arrives meanwhile.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  if (got != static_cast<ssize_t>(sizeof exec_error)) return {};
  return common::Status::failure(common::os_error(editor, exec_error),
                                 exec_error == ENOENT ? common::Failure::not_found
                                                      : common::Failure::failed);
}

std::string failure_prompt(const common::Status& run, const std::string& editor) {
  if (run.kind() == common::Failure::not_found) {
    return "error: editor '" + editor + "' not found. press enter...";
  }
  return "error opening file: " + run.message() + ". press enter...";
}

bool wait_for_line(int fd) {
  char byte = 0;
  while (true) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 0) return true;
    if (got < 0) return errno != EINTR;
    if (byte == '\n') return true;
  }
}

}  // namespace safety
