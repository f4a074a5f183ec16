#include "view/description.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "common/text.h"

namespace view {

namespace {

constexpr const char* ELLIPSIS = "\xE2\x80\xA6";  // …

}  // namespace

std::string home_as_tilde(const std::string& path, const std::string& home) {
  // A home of "/" would turn every path into "~"-something.
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
      path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

std::string cut_from_left(const std::string& text, long width) {
  const long count = static_cast<long>(common::char_count(text));
  if (count <= width) return text;
  if (width <= 0) return {};
  // Skips characters, never bytes, so a name in UTF-8 is not cut inside a character.
  const std::size_t cut = common::cut_to(text, count - width + 1).size();
  return ELLIPSIS + text.substr(cut);
}

std::vector<Line> description_lines(const Described& described, const std::string& search,
                                    long width) {
  std::vector<Line> lines;
  const auto add = [&](std::string text, Role role = Role::normal) {
    lines.push_back({common::cut_to(std::move(text), width), role});
  };
  if (!search.empty()) {
    add("filter: " + search + " (" + std::to_string(described.kept_by_filter) + " of " +
        common::counted(described.tracked, "file") + "), / then Esc clears it");
    add("");
  }
  if (described.tracked == 0) {
    add("nothing tracked yet: :ac picks a file to track, ? shows every key");
  } else if (const auto* file = std::get_if<FileFacts>(&described.selected)) {
    lines.push_back({cut_from_left(file->path, width), Role::normal});
    if (file->missing) add("missing: Enter creates it", Role::error);
    if (file->root_only) add("only root can read it; stowly keeps no copy of it");
    if (file->check) add(file->check->text, file->check->fails ? Role::failing : Role::normal);
    add(!file->backup_time ? "no backup yet"
                           : "backup: " + *file->backup_time + " in /tmp" +
                                 (file->backup_of_another_file ? " of another file" : ""));
    // Versions from other machines, once the history holds them, are named on this line.
    add(file->history_unreadable ? "history unreadable"
        : file->versions == 0
            ? "no history yet"
            : common::counted(file->versions, "version") + ", the last " + file->last_version_time);
  } else if (const auto* group = std::get_if<GroupFacts>(&described.selected)) {
    add(group->name + "/ holds " + common::counted(group->files, "file") +
        (group->hidden > 0 ? ", the filter hides " + std::to_string(group->hidden) : ""));
  }
  while (!lines.empty() && lines.back().text.empty()) lines.pop_back();
  return lines;
}

std::string format_size(std::uint64_t bytes) {
  static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
  // The unit is chosen before rounding, so 1024 * 1024 - 1 stays 1024.0KB. printf rounds the
  // binary value correctly, which sends the exact ties (quarters) to the even tenth.
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  for (; value >= 1024.0 && unit + 1 < std::size(UNITS); ++unit) value /= 1024.0;
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f%s", value, UNITS[unit]);
  return text.data();
}

std::string format_time(std::time_t seconds, bool to_the_second) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "unknown";
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 1 || year > 9999) return "unknown";
  // The year is written by hand: strftime's %Y does not pad years below 1000 to four digits.
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02d-%02d %02d:%02d:%02d", year, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // "YYYY-MM-DD HH:MM", then ":SS".
  return std::string(text.data(), to_the_second ? 19 : 16);
}

std::optional<std::pair<std::string, std::string>> file_row_info(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string time_text = format_time(st.st_mtim.tv_sec);
  if (time_text == "unknown") return std::pair{time_text, time_text};
  return std::pair{std::move(time_text), format_size(static_cast<std::uint64_t>(st.st_size))};
}

}  // namespace view
