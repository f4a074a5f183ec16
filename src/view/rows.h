#pragma once
// The rows of the main list: groups in name order, each followed by the files shown under it,
// filtered by the search text and ordered by the sort settings. The stored groups are never
// reordered; sorting and filtering act on the rows alone.

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/groups.h"

namespace view {

// Deduced from a forwarding reference, a string that is about to go away.
template <class T>
concept NotTemporaryString = !std::is_same_v<std::remove_cv_t<T>, std::string>;

// One row of the list: a group, or a file of the group named in `group`. A row points at
// the texts it was made from, in the stored groups, instead of copying them: the list is
// rebuilt after every change to the groups, and whoever changes them must copy a row's texts
// first. A row made from a temporary string would dangle, so those are refused.
struct ViewRow {
  enum class Kind { group, file };

  Kind kind = Kind::group;
  std::string_view path;   // file rows only
  std::string_view group;  // the group's name, for both kinds

  template <class Name>
  requires NotTemporaryString<Name>
  static ViewRow group_row(Name&& name) { return {Kind::group, {}, std::string_view(name)}; }
  template <class Path, class Name>
  requires NotTemporaryString<Path> && NotTemporaryString<Name>
  static ViewRow file_row(Path&& path, Name&& group) {
    return {Kind::file, std::string_view(path), std::string_view(group)};
  }
  bool is_group() const { return kind == Kind::group; }
  bool is_file() const { return kind == Kind::file; }
  bool operator==(const ViewRow&) const = default;
};

// A text as a byte string whose plain byte order is the order of its characters' code points.
// Valid UTF-8 already has that property and comes back unchanged; a raw byte b (not part of
// valid UTF-8) stands for the code point U+DC00 + b, as in the configuration file, and is
// re-encoded as that code point so that it sorts where that code point does.
std::string code_point_key(std::string_view text);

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

// The list's rows. The files under a group are put in display order when a row among them is
// first read, not when the rows are built: the first frame of a long list sorts only the
// groups it shows, and reads the status of no file beyond them, whatever the sort. The
// rows read are the rows an eager sort would give.
class Rows {
 public:
  Rows() = default;
  // These rows as they are, none to sort.
  Rows(std::initializer_list<ViewRow> rows);

  std::size_t size() const { return shown_.empty() ? given_.size() : size_; }
  bool empty() const { return size() == 0; }
  // The row at `i`, its group's files first put in order if they are not yet. Rows are
  // made as they are read, so a long list holds one entry for each group, none per file:
  // reading one changes what is placed and ordered, never what any row reads.
  ViewRow operator[](std::size_t i);
  // Adds a row to rows given as they are.
  void push_back(const ViewRow& row);

 private:
  friend Rows build_rows(const store::Groups&, const std::set<std::string>&, const std::string&,
                         Sorting);
  static constexpr std::uint32_t OWN_NAME = UINT32_MAX;
  // A group on the list and the files shown under it.
  static constexpr std::size_t IN_STORED_ORDER = SIZE_MAX;
  // A group on the list and the files shown under it. Small and without storage of its own:
  // a list of tens of thousands of groups holds one of these for each, and the first frame
  // moves them while finding the first groups by name.
  struct Shown {
    const store::Group* group = nullptr;
    std::size_t first = 0;  // the group's own row, once placed
    // Where the positions of its shown files in the group's files start in `picks_`, in
    // display order once `ordered`; IN_STORED_ORDER when they are the first `count`.
    std::size_t picked = IN_STORED_ORDER;
    std::uint32_t count = 0;  // its files on the list
    // Where its name's sort key is in `keys_`, unless the name is its own key.
    std::uint32_t key = OWN_NAME;
    bool ordered = false;
  };

  std::string_view key_of(const Shown& shown) const;
  // Where the k-th shown file of `shown` is in its group's files.
  std::size_t position_of(const Shown& shown, std::size_t k) const {
    return shown.picked == IN_STORED_ORDER ? k : picks_[shown.picked + k];
  }
  // Places groups, in name order, until the one holding row `i` is placed.
  void place_through(std::size_t i);
  void put_in_order(Shown& shown);

  std::vector<ViewRow> given_;
  // Reading a row may place groups and order their files: the order is part of the rows'
  // value, worked out late. The groups are placed in name order as far as rows are read, a
  // stretch at a time, so that a first frame places a screenful, not every group.
  std::vector<Shown> shown_;  // the first `placed_` by row, the rest in no order
  std::size_t placed_ = 0;
  std::vector<std::uint32_t> picks_;  // file positions, a stretch for each group
  std::vector<std::string> keys_;     // the sort keys of names that are not their own
  std::size_t size_ = 0;
  Sorting sorting_;
};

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
