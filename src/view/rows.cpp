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

std::string lower_base_name(std::string_view path) {
  return common::to_lower(common::base_name(path));
}

// One status read per file, following links; a path that cannot be read counts as 0. Seconds
// and nanoseconds rather than a double, so two times a few hundred nanoseconds apart still
// compare as different.
std::pair<long long, long> mtime_key(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
}

std::uint64_t size_key(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string name_key(const std::string& path) {
  return code_point_key(lower_base_name(path));
}

// `paths` by the key each gets once. The position as the tie-break gives the order a stable
// sort by key gives.
template <class MakeKey>
std::vector<std::string> ordered_by(const std::vector<std::string>& paths, MakeKey make_key) {
  std::vector<std::pair<decltype(make_key(std::string())), std::size_t>> keyed;
  keyed.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) keyed.emplace_back(make_key(paths[i]), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const auto& entry : keyed) sorted.push_back(paths[entry.second]);
  return sorted;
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

std::string code_point_key(std::string text) {
  if (common::is_valid_utf8(text)) return text;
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
  return out;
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
  std::vector<std::string> sorted;
  switch (sorting.key) {
    case SortKey::name:
      sorted = ordered_by(paths, name_key);
      break;
    case SortKey::date:
      sorted = ordered_by(paths, mtime_key);
      break;
    case SortKey::size:
      sorted = ordered_by(paths, size_key);
      break;
    case SortKey::stored:
      sorted = paths;
      break;
  }
  if (sorting.descending) std::reverse(sorted.begin(), sorted.end());
  return sorted;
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
  const std::string query = common::to_lower(search);
  std::vector<std::pair<std::string, const store::Group*>> by_name;
  by_name.reserve(groups.size());
  for (const store::Group& group : groups) by_name.emplace_back(code_point_key(group.name), &group);
  std::sort(by_name.begin(), by_name.end());

  Rows rows;
  for (const auto& [key, group] : by_name) {
    const bool folded = collapsed.count(group->name) > 0;
    std::vector<std::string> shown;
    if (!query.empty() && !contains_chars(common::to_lower(group->name), query)) {
      // Shown for its matching files alone, and only if it has some.
      for (const std::string& path : group->files) {
        if (contains_chars(lower_base_name(path), query)) shown.push_back(path);
      }
      if (shown.empty()) continue;
    } else if (!folded) {
      shown = group->files;
    }
    rows.push_back(ViewRow::group_row(group->name));
    if (folded) continue;
    for (std::string& path : sort_files(shown, sorting)) {
      rows.push_back(ViewRow::file_row(std::move(path), group->name));
    }
  }
  return rows;
}

}  // namespace view
