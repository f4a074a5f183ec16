/*
 * Works on slash-separated paths as text and finds home folders from the environment or the user
 * database. folder_of rebuilds a path from what path_parts yields, while base_name applies the
 * same dropping rules by its own backward scan. expand_tilde gets the current user's folder from
 * home_folder and attaches the remainder with join. No path is looked up on disk, so ".." and
 * symbolic links stay unresolved.
 */
#include "common/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/result.h"

namespace common {

// The parts are views into the caller's text, valid only while that text lives.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // With a trailing slash, pos reaches path.size(); that last pass finds an empty part, drops it
  // and breaks.
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return parts;
}

std::string base_name(std::string_view path) {
  // Scans back from the end without splitting the whole path: it runs for every listed file.
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") return std::string(part);
    // The component was ".", so the scan goes on before it: "a/." gives "a".
    end = start;
  }
  return std::string();
}

std::string folder_of(std::string_view path) {
  std::vector<std::string_view> parts = path_parts(path);
  // "/" and "" have no parts, and pop_back on an empty vector would be undefined.
  if (!parts.empty()) parts.pop_back();
  std::string out = !path.empty() && path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

Result<std::string> home_folder() {
  // An empty HOME names no folder; taking it would put the configuration at the root.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
    return std::string(entry->pw_dir);
  }
  return Result<std::string>::failure(
      "cannot find the home folder: HOME is not set or empty and the user database has no "
      "entry for user " +
      std::to_string(getuid()));
}

std::string expand_tilde(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const std::size_t slash = path.find('/');
  // For "~bob/x" the slash is at 4, so the three characters from 1 give "bob".
  const std::string user =
      path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> home;
  if (user.empty()) {
    if (Result<std::string> own = home_folder()) home = std::move(*own);
  } else if (const passwd* entry = getpwnam(user.c_str()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  // An unknown user or a home that cannot be found leaves the path as typed.
  if (!home) return path;
  // join: "~/x" under the home folder "/" must not become "//x".
  return slash == std::string::npos ? *home : join(*home, path.substr(slash + 1));
}

}  // namespace common
