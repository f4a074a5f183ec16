#pragma once
// The rows of the main list: groups in name order, each followed by the files shown under it,
// filtered by the search text and ordered by the sort settings. The stored groups are never
// reordered; sorting and filtering act on the rows alone.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/groups.h"

namespace view {

// One row of the list: a group, or a file of the group named in `group`. A value of its own,
// so a row kept across a change to the groups still reads what it was made from.
struct ViewRow {
  enum class Kind { group, file };

  Kind kind = Kind::group;
  std::string path;   // file rows only
  std::string group;  // the group's name, for both kinds

  static ViewRow group_row(std::string name) { return {Kind::group, {}, std::move(name)}; }
  static ViewRow file_row(std::string path, std::string group) {
    return {Kind::file, std::move(path), std::move(group)};
  }
  bool is_group() const { return kind == Kind::group; }
  bool is_file() const { return kind == Kind::file; }
  bool operator==(const ViewRow&) const = default;
};

// The rows of the list, top to bottom.
using Rows = std::vector<ViewRow>;

// A text as a byte string whose plain byte order is the order of its characters' code points.
// Valid UTF-8 already has that property and comes back unchanged; a raw byte b (not part of
// valid UTF-8) stands for the code point U+DC00 + b, as in the configuration file, and is
// re-encoded as that code point so that it sorts where that code point does.
std::string code_point_key(std::string text);

// Whether `text` holds `query` as a contiguous run of characters (not merely of bytes).
bool contains_chars(std::string_view text, std::string_view query);

// How files are ordered on screen, from the stored sort settings.
enum class SortKey { name, date, size, stored };
struct Sorting {
  SortKey key = SortKey::name;
  bool descending = false;
  bool operator==(const Sorting&) const = default;
};

// sort_mode "name", "date" or "size" sorts by that key; any other text keeps the stored
// order. Only the sort_order "desc" reverses.
Sorting sorting(std::string_view sort_mode, std::string_view sort_order);

// `paths` ordered for display. By name: lower-cased base name by code points; by date:
// modification time (with its fraction); by size: size in bytes; date and size follow links
// and count a missing path as 0. The sort is stable and ascending; descending reverses the
// whole result.
std::vector<std::string> sort_files(const std::vector<std::string>& paths, Sorting sorting);

// How many of the group's files the lower-cased search text `query` keeps: all of them when
// the group's name holds it, else those whose base names do.
std::size_t files_kept(std::string_view group, const store::FileList& files,
                       const std::string& query);

// The list's rows: groups by code-point order of their names; under each group not in
// `collapsed` its files (or, with a search text, the matching ones) ordered by sort_files.
// A non-empty `search` keeps a group whose lower-cased name contains it (with all its files)
// or that has files whose lower-cased base names contain it (with just those files).
Rows build_rows(const store::Groups& groups, const std::set<std::string>& collapsed,
                const std::string& search, Sorting sorting);

}  // namespace view
