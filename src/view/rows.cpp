#include "view/rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/paths.h"
#include "common/text.h"

namespace view {

namespace {

void to_code_point_key(std::string& text) {
  if (common::is_valid_utf8(text)) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const common::Char c = common::decode_at(text, pos);
    if (c.raw) {
      common::append_utf8(out, 0xDC00 + c.code);
    } else {
      out.append(text, pos, c.size);
    }
    pos += c.size;
  }
  text = std::move(out);
}

std::string lower_base_name(std::string_view path) {
  return common::to_lower(common::base_name(path));
}

// The last component of `path` when it is already its own name key: plain ASCII with no
// upper-case letter, which neither lower-casing nor code point keys change. Empty when it
// is not, or when the path ends in "/" or "." and the base name needs the full rules.
std::string_view plain_base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".") return {};
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return {};
  }
  return name;
}

// Modification time as a pair rather than a double, so two times a few hundred nanoseconds
// apart still compare as different.
struct Mtime {
  long long seconds = 0;
  long nanoseconds = 0;
  auto operator<=>(const Mtime&) const = default;
};

// One status read per file, following links; a path that cannot be read counts as 0.
Mtime mtime_key(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return {};
  return {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
}

std::uint64_t size_key(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Sorting (key, position) pairs with the position as the tie-break gives exactly the
// order a stable sort by key gives.
template <class Key, class MakeKey>
std::vector<std::size_t> order_by(std::size_t count, MakeKey make_key) {
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keyed.emplace_back(make_key(i), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> order;
  order.reserve(count);
  for (const auto& entry : keyed) order.push_back(entry.second);
  return order;
}

// Display positions of the `count` paths that `path_at(i)` gives.
template <class PathAt>
std::vector<std::size_t> display_order(std::size_t count, const PathAt& path_at, SortKey key,
                                       bool desc) {
  std::vector<std::size_t> order;
  switch (key) {
    case SortKey::name: {
      // Keys point into the paths where the base name is already its key, and into
      // `lowered` otherwise; it is sized before any key points into it, so none moves.
      std::vector<std::string> lowered;
      lowered.reserve(count);
      order = order_by<std::string_view>(count, [&](std::size_t i) -> std::string_view {
        const std::string_view path = path_at(i);
        if (const std::string_view plain = plain_base_name(path); !plain.empty()) return plain;
        lowered.push_back(lower_base_name(path));
        to_code_point_key(lowered.back());
        return lowered.back();
      });
      break;
    }
    case SortKey::date:
      order = order_by<Mtime>(count, [&](std::size_t i) { return mtime_key(path_at(i)); });
      break;
    case SortKey::size:
      order = order_by<std::uint64_t>(count, [&](std::size_t i) { return size_key(path_at(i)); });
      break;
    case SortKey::stored:
      order.resize(count);
      for (std::size_t i = 0; i < count; ++i) order[i] = i;
      break;
  }
  if (desc) std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

Sorting sorting(std::string_view sort_mode, std::string_view sort_order) {
  Sorting sorting;
  sorting.key = sort_mode == "name"   ? SortKey::name
                : sort_mode == "date" ? SortKey::date
                : sort_mode == "size" ? SortKey::size
                                      : SortKey::stored;
  sorting.descending = sort_order == "desc";
  return sorting;
}

std::string code_point_key(std::string_view text) {
  std::string key(text);
  to_code_point_key(key);
  return key;
}

bool contains_chars(std::string_view text, std::string_view query) {
  // A valid query starts and ends on character boundaries wherever its bytes occur, since
  // neither an ASCII byte nor a lead byte can sit inside another character.
  if (common::is_valid_utf8(query)) return text.find(query) != std::string_view::npos;
  for (std::size_t start = 0; start < text.size(); start += common::decode_at(text, start).size) {
    if (text.compare(start, query.size(), query) != 0) continue;
    std::size_t pos = start;
    while (pos < start + query.size()) pos += common::decode_at(text, pos).size;
    if (pos == start + query.size()) return true;
  }
  return false;
}

std::vector<std::string> sort_files(const std::vector<std::string>& paths, Sorting sorting) {
  const std::vector<std::size_t> order = display_order(
      paths.size(), [&](std::size_t i) -> std::string_view { return paths[i]; }, sorting.key,
      sorting.descending);
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const std::size_t i : order) sorted.push_back(paths[i]);
  return sorted;
}

Rows::Rows(std::initializer_list<ViewRow> rows) : given_(rows) {}

void Rows::push_back(const ViewRow& row) {
  given_.push_back(row);
}

ViewRow Rows::operator[](std::size_t i) {
  if (shown_.empty()) return given_[i];
  place_through(i);
  // The last placed group whose row is at or before i.
  const auto placed_end = shown_.begin() + static_cast<std::ptrdiff_t>(placed_);
  const auto at = std::upper_bound(shown_.begin(), placed_end, i,
                                   [](std::size_t row, const Shown& g) { return row < g.first; });
  Shown& shown = *std::prev(at);
  const store::Group& group = *shown.group;
  if (i == shown.first) return ViewRow::group_row(group.name);
  if (!shown.ordered) put_in_order(shown);
  return ViewRow::file_row(group.files[position_of(shown, i - shown.first - 1)], group.name);
}

std::string_view Rows::key_of(const Shown& shown) const {
  return shown.key == OWN_NAME ? std::string_view(shown.group->name) : keys_[shown.key];
}

void Rows::place_through(std::size_t i) {
  const auto before = [this](const Shown& a, const Shown& b) { return key_of(a) < key_of(b); };
  const auto row_after = [this](std::size_t placed) {
    if (placed == 0) return std::size_t{0};
    const Shown& last = shown_[placed - 1];
    return last.first + 1 + last.count;
  };
  while (placed_ < shown_.size() && i >= row_after(placed_)) {
    // Stretches double, so reading every row costs one full sort in all.
    const std::size_t end = std::min(shown_.size(), std::max(placed_ + 64, placed_ * 2));
    const auto first = shown_.begin() + static_cast<std::ptrdiff_t>(placed_);
    const auto last = shown_.begin() + static_cast<std::ptrdiff_t>(end);
    const auto unplaced = static_cast<std::size_t>(shown_.end() - first);
    if (last == shown_.end()) {
      std::sort(first, last, before);
    } else if ((end - placed_) * 16 <= unplaced) {
      // A stretch far shorter than what is left, as for a first screen: a heap of the
      // stretch sees each other group once, and rarely takes it, where partitioning the
      // rest compares and moves each of them several times.
      std::partial_sort(first, last, shown_.end(), before);
    } else {
      std::nth_element(first, last, shown_.end(), before);
      std::sort(first, last, before);
    }
    std::size_t row = row_after(placed_);
    for (auto it = first; it != last; ++it) {
      it->first = row;
      row += 1 + it->count;
    }
    placed_ = end;
  }
}

void Rows::put_in_order(Shown& shown) {
  shown.ordered = true;
  const store::FileList& files = shown.group->files;
  const std::vector<std::size_t> order = display_order(
      shown.count, [&](std::size_t k) -> std::string_view { return files[position_of(shown, k)]; },
      sorting_.key, sorting_.descending);
  const std::size_t start = picks_.size();
  picks_.reserve(start + shown.count);
  for (const std::size_t k : order) {
    picks_.push_back(static_cast<std::uint32_t>(position_of(shown, k)));
  }
  shown.picked = start;
}

std::size_t files_kept(std::string_view group, const store::FileList& files,
                       const std::string& query) {
  if (contains_chars(common::to_lower(group), query)) return files.size();
  std::size_t kept = 0;
  for (const auto& file : files) {
    if (contains_chars(lower_base_name(file), query)) ++kept;
  }
  return kept;
}

Rows build_rows(const store::Groups& groups, const std::set<std::string>& collapsed,
                const std::string& search, Sorting sorting) {
  const std::string query = search.empty() ? std::string() : common::to_lower(search);
  // Stored order ascending is display order already, and a lone file has no order to work
  // out: neither costs a key nor a status read.
  const bool reordered = sorting.key != SortKey::stored || sorting.descending;
  Rows built;
  built.sorting_ = sorting;
  built.shown_.reserve(groups.size());
  std::size_t rows = 0;
  for (const store::Group& group : groups) {
    Rows::Shown shown;
    shown.group = &group;
    const bool folded = !collapsed.empty() && collapsed.count(group.name) > 0;
    if (search.empty() || contains_chars(common::to_lower(group.name), query)) {
      if (!folded) shown.count = static_cast<std::uint32_t>(group.files.size());
    } else {
      // Shown for its matching files alone, and only if it has some.
      const std::size_t start = built.picks_.size();
      for (std::size_t position = 0; position < group.files.size(); ++position) {
        if (contains_chars(lower_base_name(group.files[position]), query)) {
          built.picks_.push_back(static_cast<std::uint32_t>(position));
        }
      }
      const std::size_t matched = built.picks_.size() - start;
      if (matched == 0) continue;
      if (folded) {
        built.picks_.resize(start);
      } else {
        shown.picked = start;
        shown.count = static_cast<std::uint32_t>(matched);
      }
    }
    // Almost every group name is its own key; only the others get one made.
    if (!common::is_valid_utf8(group.name)) {
      shown.key = static_cast<std::uint32_t>(built.keys_.size());
      built.keys_.push_back(code_point_key(group.name));
    }
    shown.ordered = !reordered || shown.count < 2;
    rows += 1 + shown.count;
    built.shown_.push_back(std::move(shown));
  }
  built.size_ = rows;
  return built;
}

}  // namespace view
