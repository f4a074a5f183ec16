#pragma once
// Starting the user's editor on a file, on the terminal we were given.

#include <string>

namespace safety {

// EDITOR whole, even when empty; "nano" when it is not set.
std::string editor_name();

struct EditorRun {
  enum class Outcome { ran, not_found, failed };
  Outcome outcome = Outcome::ran;
  // The system's message when the editor could not be started, naming the editor.
  std::string description;
};

// Runs `editor` with exactly [editor, path] and waits for it; the exit status is dropped.
// A name with a slash is run as it stands, any other is searched on PATH.
EditorRun run_editor(const std::string& editor, const std::string& path);

// The line shown when the editor could not be started.
std::string failure_prompt(const EditorRun& run, const std::string& editor);

// Reads and drops one line from `fd`; true at its end or at end of input, false when a
// signal broke the wait off.
bool wait_for_line(int fd = 0);

}  // namespace safety
