/*
 * Runs the user's editor on a file as a child process and waits for it, ignoring the interrupt and
 * quit keys meanwhile; a separate helper waits for a line of input.
 */
#include "safety/editor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "common/paths.h"
#include "common/process.h"
#include "common/result.h"

namespace safety {

InterruptsIgnored::InterruptsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int_);
  ::sigaction(SIGQUIT, &ignore, &old_quit_);
}

InterruptsIgnored::~InterruptsIgnored() {
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGQUIT, &old_quit_, nullptr);
}

std::string editor_name() {
  const char* value = std::getenv("EDITOR");
  return value != nullptr ? value : "nano";
}

common::Status run_editor(const std::string& editor, const std::string& path, long line) {
  // Declared before the spawn, so each return, a failed start included, puts the earlier handling
  // back.
  const InterruptsIgnored ignored;
  constexpr std::string_view TAKE_LINE[] = {"vi",    "vim", "nvim", "nano", "emacs",
                                            "micro", "kak", "hx",   "helix"};
  std::vector<std::string> argv{editor, path};
  if (line > 0 && std::ranges::count(TAKE_LINE, common::base_name(editor)) > 0) {
    argv.insert(argv.begin() + 1, "+" + std::to_string(line));
  }
  // The terminal as we have it, and nothing else of ours.
  common::Result<common::Child> child =
      common::spawn({editor, argv, {{0, 0}, {1, 1}, {2, 2}}, std::nullopt});
  if (!child) return child.error();
  // The editor is never left running behind us, whatever signal arrives meanwhile.
  child->wait_to_end();
  return {};
}

bool wait_for_line(int fd) {
  for (char byte = 0;;) {
    // One byte at a time, so input past the newline stays unread in `fd`.
    const ssize_t got = ::read(fd, &byte, 1);
    // Any other read error counts as the end of the wait.
    if (got < 0) return errno != EINTR;
    if (got == 0 || byte == '\n') return true;
  }
}

}  // namespace safety
