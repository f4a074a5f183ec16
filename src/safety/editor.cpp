#include "safety/editor.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "common/files.h"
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

bool takes_line(const std::string& editor) {
  const std::string name = common::base_name(editor);
  for (const char* known : {"vi", "vim", "nvim", "nano", "emacs", "micro", "kak", "hx", "helix"}) {
    if (name == known) return true;
  }
  return false;
}

common::Status run_editor(const std::string& editor, const std::string& path, long line) {
  const InterruptsIgnored ignored;
  std::vector<std::string> argv{editor, path};
  if (line > 0 && takes_line(editor)) argv.insert(argv.begin() + 1, "+" + std::to_string(line));
  // The terminal as we have it, and nothing else of ours.
  common::Result<common::Child> child =
      common::spawn({editor, argv, {{0, 0}, {1, 1}, {2, 2}}, std::nullopt});
  if (!child) return child.error();
  // The editor is never left running behind us, whatever signal arrives meanwhile.
  child->wait_to_end();
  return {};
}

std::optional<char> choose_on_terminal(const std::string& question, const std::string& answers,
                                       int fd) {
  const std::string shown = question + " ";
  (void)common::write_all(STDOUT_FILENO, "standard output", shown.data(), shown.size());
  termios before{};
  const bool terminal = ::tcgetattr(fd, &before) == 0;
  if (terminal) {
    termios keys = before;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &keys);
  }
  std::optional<char> chosen;
  for (char key = 0;;) {
    const ssize_t got = ::read(fd, &key, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (key != '\0' && answers.find(key) != std::string::npos) {
      chosen = key;
      break;
    }
  }
  if (terminal) ::tcsetattr(fd, TCSANOW, &before);
  const std::string end = chosen ? std::string(1, *chosen) + "\n" : "\n";
  (void)common::write_all(STDOUT_FILENO, "standard output", end.data(), end.size());
  return chosen;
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
