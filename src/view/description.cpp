#include "view/description.h"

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

}  // namespace view
