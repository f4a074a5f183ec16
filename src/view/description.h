#pragma once
// The rows under the list: the selected row said in full, the kept filter, and how to start
// on an empty list, and the time and size texts every screen writes. Worked out without a
// terminal, from facts read once when the selection or the rows change, never at a frame.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "view/frame.h"

namespace view {

// What the last check of a file said, where it did not pass.
struct CheckNote {
  bool fails = false;  // else it was not checked: "no check: visudo is not installed"
  std::string text;    // "fails its check (visudo): line 2: syntax error"
  bool operator==(const CheckNote&) const = default;
};

// What is known of the selected file.
struct FileFacts {
  std::string path;  // as shown: the home folder as "~"
  bool missing = false;
  std::optional<std::string> backup_time;  // when its /tmp backup was written; nothing: none
  bool backup_of_another_file = false;     // its source guard would refuse the backup
  bool history_unreadable = false;
  std::size_t versions = 0;  // kept in the history
  std::string last_version_time;
  bool root_only = false;          // only root may read it: nothing of it is kept
  std::optional<CheckNote> check;  // where its last check did not pass
  bool operator==(const FileFacts&) const = default;
};

// What is known of the selected group. Its files are counted, never named, so a file the
// filter hides stays hidden.
struct GroupFacts {
  std::string name;
  std::size_t files = 0;
  std::size_t hidden = 0;  // by the filter
  bool operator==(const GroupFacts&) const = default;
};

struct Described {
  std::variant<std::monostate, FileFacts, GroupFacts> selected;
  std::size_t tracked = 0;         // files in every group
  std::size_t kept_by_filter = 0;  // of those, the ones the search text keeps
  bool operator==(const Described&) const = default;
};

// Bytes in the largest unit of B, KB, MB, GB, TB that keeps the value below 1024 (TB takes
// any value), with one decimal and no space: 1023.0B, 1.2KB, 1024.0KB for 1024 * 1024 - 1.
std::string format_size(std::uint64_t bytes);

// A moment in local time as the list writes it, "%Y-%m-%d %H:%M", and "%Y-%m-%d %H:%M:%S"
// `to_the_second`; "unknown" for a year outside 1 to 9999 or a time that cannot be converted.
std::string format_time(std::time_t seconds, bool to_the_second = false);

// {time, size} of the file at `path`, following links: local time as "%Y-%m-%d %H:%M" and
// format_size of its size, {"unknown", "unknown"} for a time that cannot be written; nothing
// when the file is not there. Both come from one read of the file's status: every read costs
// a system call, a network home folder makes each a round trip, and a file removed between
// two reads would show its time and size in the colour of a missing file.
std::optional<std::pair<std::string, std::string>> file_row_info(const std::string& path);

// The fewest rows free under the list for the description to show at all.
inline constexpr int DESCRIPTION_MIN_ROWS = 3;

// `path` with a leading home folder written "~": "/home/u/.bashrc" -> "~/.bashrc".
std::string home_as_tilde(const std::string& path, const std::string& home);

// The last `width` characters of `text`, the first of them "…" when some are cut off.
std::string cut_from_left(const std::string& text, long width);

// The rows of the description for `search` (the search text, empty when none), each cut to
// `width` characters; the path is cut from the left, so its end stays.
std::vector<Line> description_lines(const Described& described, const std::string& search,
                                    long width);

}  // namespace view
