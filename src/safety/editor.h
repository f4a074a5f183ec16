#pragma once
// Starting the user's editor on a file, on the terminal we were given.

#include <signal.h>

#include <optional>
#include <string>

#include "common/result.h"

namespace safety {

// Ignores the terminal's interrupt and quit keys while a program we wait for has the
// terminal, the way system() does, and puts the earlier handling back when it goes.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// EDITOR whole, even when empty; "nano" when it is not set.
std::string editor_name();

// Whether `editor` (by its base name) opens a file at a line given as "+LINE" before it.
bool takes_line(const std::string& editor);

// Runs `editor` with exactly [editor, path] (with "+LINE" before the path where `line` is not 0
// and the editor takes it) and waits for it; the exit status is dropped.
// A name with a slash is run as it stands, any other is searched on PATH. An editor that
// cannot be started fails, with the kind not_found where no such program exists, and the
// system's message naming the editor.
common::Status run_editor(const std::string& editor, const std::string& path, long line = 0);

// Asks `question` on the plain terminal at `fd` and reads key by key, the echo and the
// interrupt keys off, until one of `answers`: any other key, Esc among them, leaves the
// question up. Nothing at end of input.
std::optional<char> choose_on_terminal(const std::string& question, const std::string& answers,
                                       int fd = 0);

// Reads and drops one line from `fd`; true at its end or at end of input, false when a
// signal broke the wait off.
bool wait_for_line(int fd = 0);

}  // namespace safety
