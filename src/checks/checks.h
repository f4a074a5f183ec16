#pragma once
// Whether a file holds what its own tools accept: a table of path patterns to the checker of
// each kind, the user's own checks from the settings, and running one with a time limit. Each
// format's own authority decides; nothing here re-implements a grammar.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store/json.h"

namespace checks {

enum class Verdict { pass, fail, skipped };

struct Outcome {
  Verdict verdict = Verdict::pass;
  std::string checker;  // the program's name, or "json", "toml", "yaml"
  // fail: the first error, "line 12: syntax error" where the checker names a line;
  // skipped: why, "no check: visudo is not installed".
  std::string said;
  long line = 0;  // the line the checker names; 0 when it names none
  bool operator==(const Outcome&) const = default;
};

struct Checker {
  std::string name;
  // The program and its arguments, "{}" standing for the file; empty: checked in process.
  std::vector<std::string> run;
};

// The checker of the file at `path`: the first of the settings' "checks" whose "match" glob
// fits the path or its base name, else the first row of the table that does; nothing when no
// kind is known.
std::optional<Checker> checker_for(const std::string& path, const store::json::Object& settings);

// Runs `checker` on `file`: the file itself, or a copy of it. Standard input is closed, the
// output kept to a few kilobytes, and a checker still running at `limit` is stopped and fails
// with "CHECKER did not finish within N s".
Outcome run_check(const Checker& checker, const std::string& file,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// The first error of what a checker said about `file`: the first line that names a line of it
// (or, with none, the first line that is not blank), with the file's name and location cut
// off, and the line it names.
std::pair<std::string, long> first_error(const std::string& output, const std::string& file);

// "NAME fails its check (CHECKER): ERROR — e edit again, r UNDO, k keep it", answered by one
// of ANSWERS; `undo` says what r does.
std::string failing_question(const std::string& path, const Outcome& outcome, const char* undo);
inline constexpr const char* ANSWERS = "erk";

}  // namespace checks
