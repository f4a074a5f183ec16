#include "dialogs/listing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>

#include "common/paths.h"
#include "common/text.h"

namespace dialogs {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Code points of the lower-cased name. A byte outside valid UTF-8 takes the code point
// U+DC80..U+DCFF that the configuration file uses for it, so such names sort the same
// way everywhere in the program.
std::u32string sort_key(const std::string& name) {
  const std::string lower = common::to_lower(name);
  std::u32string key;
  key.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const common::Char c = common::decode_at(lower, pos);
    key.push_back(c.raw ? char32_t{0xDC00} + c.code : c.code);
    pos += c.size;
  }
  return key;
}

// Symbolic links followed before giving up, as the kernel does (MAXSYMLINKS).
constexpr int MAX_LINK_HOPS = 40;

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

void push_components_front(std::deque<std::string>& todo, const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string current_folder() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

}  // namespace

void sort_listing(std::vector<ListedEntry>& listing) {
  // Keys are worked out once per entry, not once per comparison.
  std::vector<std::u32string> keys;
  keys.reserve(listing.size());
  for (const ListedEntry& entry : listing) keys.push_back(sort_key(entry.name));

  std::vector<std::size_t> order(listing.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (listing[a].folder != listing[b].folder) return listing[a].folder;
    return keys[a] < keys[b];
  });

  std::vector<ListedEntry> sorted;
  sorted.reserve(listing.size());
  for (const std::size_t index : order) sorted.push_back(std::move(listing[index]));
  listing = std::move(sorted);
}

std::optional<std::vector<ListedEntry>> list_folder(const std::string& folder) {
  const DirHandle dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  const int fd = dirfd(dir.get());

  std::vector<ListedEntry> listing;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    bool folder_kind = entry->d_type == DT_DIR;
    // The kind from the listing is exact for everything but links and file systems that do
    // not report it; only those cost a stat.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder_kind = fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    listing.push_back({std::string(name), folder_kind});
  }
  return listing;
}

bool counts_as_folder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parent_folder(const std::string& folder) { return common::folder_of(folder); }

std::string entry_path(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string resolve_path(const std::string& path) {
  std::deque<std::string> todo;
  push_components_front(todo, path);
  if (path.empty() || path.front() != '/') push_components_front(todo, current_folder());

  // `resolved` is canonical at every step, so ".." can be taken off its text.
  std::string resolved;
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      resolved.erase(std::min(resolved.size(), resolved.rfind('/')));
      continue;
    }
    const std::string next = resolved + "/" + part;
    struct stat info {};
    if (lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && hops < MAX_LINK_HOPS) {
      if (const std::optional<std::string> target = read_link(next)) {
        ++hops;
        if (!target->empty() && target->front() == '/') resolved.clear();
        push_components_front(todo, *target);
        continue;
      }
    }
    // A part that does not exist (or a link loop) stays as written.
    resolved = next;
  }
  return resolved.empty() ? "/" : resolved;
}

}  // namespace dialogs
