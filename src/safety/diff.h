#pragma once
// The changes of a tracked file since its backup. The comparison itself is GNU diff's
// (`diff -u`), run as a child process with both contents on pipes; this side bounds what it
// is given, feeds it, tells how far it has come, bounds its time and reads its hunks back.

#include <chrono>
#include <cstddef>
#include <string>

#include "common/result.h"
#include "safety/progress.h"
#include "safety/unified.h"

namespace safety {

// Contents larger than this, on either side, are not compared.
inline constexpr std::size_t MAX_COMPARED = std::size_t{64} << 20;

// The answers of a comparison; a failure is not one of them.
struct Comparison {
  enum class Outcome {
    equal,
    binary,         // a NUL byte among the first bytes of either side
    too_different,  // diff did not finish within the time limit
    differ,         // `diff` holds the hunks
  };
  Outcome outcome = Outcome::equal;
  Diff diff;
};

struct DiffEngine {
  // GNU diff, by its absolute path: a `diff` earlier on PATH may be a wrapper that colours
  // or reshapes its output.
  std::string program = "/usr/bin/diff";
  // Past this the child is killed and the answer is too_different. GNU diff's own heuristics
  // already bound its work on unrelated inputs, so this only stops a pathological case. Time
  // spent in the progress callback (where the program may be stopped) does not count.
  std::chrono::milliseconds time_limit{5000};
  std::size_t max_content = MAX_COMPARED;
};

// The unified diff from `old_content` (the backup's) to `new_content` (the file's), with 3
// lines of context. A missing file is passed as empty: all of the other side is then removed
// or added. The contents are taken over (move them in), since the lines point into them.
//
// `progress` hears Stage::comparing with the bytes fed to diff at least every tenth of a
// second while it runs; false from it stops the comparison. Failures, as causes only:
// beyond_limit (a side over `max_content`), cancelled, an interruption by a termination
// signal ("diff: interrupted"), and diff that could not run or did not end well. Whatever the
// way out, no child is left behind.
common::Result<Comparison> diff_contents(std::string old_content, std::string new_content,
                                         const Progress& progress = {},
                                         const DiffEngine& engine = {});

// The tracked file's side of a comparison, read whole: empty when the file is gone; a file
// that is not a regular one fails ("PATH: not a regular file"), and one over `limit` fails
// with beyond_limit, decided by its size before anything is read.
common::Result<std::string> read_compared_file(const std::string& path,
                                               std::size_t limit = MAX_COMPARED);

}  // namespace safety
