#pragma once
// The changes of a tracked file since its backup, in unified form, as plain data for the diff
// screen. The comparison itself is GNU diff's (`diff -u`), run as a child process with both
// contents on pipes; this side only feeds it, bounds its time and reads its hunks back.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace safety {

struct DiffLine {
  enum class Kind { context, removed, added, no_newline };
  Kind kind = Kind::context;
  // The line without its "\n"; a "\r" of a CRLF line stays. Empty for no_newline, the marker
  // that follows the last line of a side that ends without a newline. A view into the
  // contents its Diff keeps: a copy of the text costs a large diff its memory twice.
  std::string_view text;

  bool operator==(const DiffLine&) const = default;
};

struct Hunk {
  // As `diff -u` prints them: an empty range starts at the line before it.
  long old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::vector<DiffLine> lines;

  // "@@ -a,b +c,d @@" byte for byte as `diff -u` writes it: ",b" is left out for a count of 1.
  std::string header() const;
};

struct Diff {
  std::vector<Hunk> hunks;
  long added = 0;
  long removed = 0;
  // The two contents the lines' texts point into, shared so that a copy of the Diff stays
  // whole; a Hunk taken out of every Diff holding them has dangling texts.
  std::shared_ptr<const std::string> old_content, new_content;
};

struct DiffResult {
  enum class Outcome {
    equal,
    binary,         // either side holds a NUL byte
    differ,         // `diff` holds the hunks
    too_different,  // not finished within the time limit: "the files differ too much to show"
    failed,         // `message` says why
  };
  Outcome outcome = Outcome::equal;
  Diff diff;
  std::string message;
};

struct DiffEngine {
  // GNU diff, by its absolute path: a `diff` earlier on PATH may be a wrapper that colours
  // or reshapes its output.
  std::string program = "/usr/bin/diff";
  // Past this the child is killed and the answer is too_different. GNU diff's own heuristics
  // already bound its work on unrelated inputs, so this only stops a pathological case.
  std::chrono::milliseconds time_limit{5000};
};

// The unified diff from `old_content` (the backup's) to `new_content` (the file's), with 3
// lines of context. A missing file is passed as empty: all of the other side is then removed
// or added. The contents are taken over (move them in), since the lines point into them.
DiffResult diff_contents(std::string old_content, std::string new_content,
                         const DiffEngine& engine = {});

// The lines the diff screen scrolls over: each hunk's header, then its lines prefixed with
// " ", "-" or "+", and "\ No newline at end of file" for the marker.
std::vector<std::string> displayed_lines(const Diff& diff);

}  // namespace safety
