#include "view/rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/paths.h"
#include "common/text.h"

namespace view {

namespace {

std::string lower_base_name(std::string_view path) {
  return common::to_lower(common::base_name(path));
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
  if (sorting.key == SortKey::stored) {
    return sorting.descending ? std::vector<std::string>(paths.rbegin(), paths.rend()) : paths;
  }
  // Each path's key is worked out once, with one status read (following links) for date and
  // size; a path that cannot be read counts as 0. Seconds and nanoseconds rather than a
  // double, so two times a few hundred nanoseconds apart still compare as different. The
  // position as the tie-break gives the order a stable sort gives.
  std::vector<std::tuple<std::string, long long, long, std::size_t>> keyed;
  keyed.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (sorting.key == SortKey::name) {
      keyed.emplace_back(code_point_key(lower_base_name(paths[i])), 0, 0, i);
    } else if (::stat(paths[i].c_str(), &st) != 0) {
      keyed.emplace_back("", 0, 0, i);
    } else if (sorting.key == SortKey::date) {
      keyed.emplace_back("", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, i);
    } else {
      keyed.emplace_back("", st.st_size, 0, i);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const auto& entry : keyed) sorted.push_back(paths[std::get<3>(entry)]);
  if (sorting.descending) std::reverse(sorted.begin(), sorted.end());
  return sorted;
}

std::size_t files_kept(std::string_view group, const store::FileList& files,
                       const std::string& query) {
  if (contains_chars(common::to_lower(group), query)) return files.size();
  return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [&](const auto& file) {
    return contains_chars(lower_base_name(file), query);
  }));
}

Rows build_rows(const store::Groups& groups, const std::set<std::string>& collapsed,
                const std::string& search, Sorting sorting) {
  const std::string query = common::to_lower(search);
  std::vector<std::pair<std::string, const store::Group*>> by_name;
  by_name.reserve(groups.size());
  for (const store::Group& group : groups) by_name.emplace_back(code_point_key(group.name), &group);
  std::sort(by_name.begin(), by_name.end());

  Rows rows;
  std::size_t most = groups.size();
  for (const store::Group& group : groups) most += group.files.size();
  rows.reserve(most);
  for (const auto& [key, group] : by_name) {
    const bool folded = collapsed.count(group->name) > 0;
    std::vector<std::string> matching;
    const std::vector<std::string>* shown = &group->files;
    if (!query.empty() && !contains_chars(common::to_lower(group->name), query)) {
      // Shown for its matching files alone, and only if it has some.
      for (const std::string& path : group->files) {
        if (contains_chars(lower_base_name(path), query)) matching.push_back(path);
      }
      if (matching.empty()) continue;
      shown = &matching;
    }
    rows.push_back(ViewRow::group_row(group->name));
    if (folded) continue;
    for (std::string& path : sort_files(*shown, sorting)) {
      rows.push_back(ViewRow::file_row(std::move(path), group->name));
    }
  }
  return rows;
}

}  // namespace view
