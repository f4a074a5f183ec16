#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "history/store.h"

namespace history {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view part =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return parts;
}

std::string store_path(const std::string& home) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/stowly/history.git";
  return home + "/.local/state/stowly/history.git";
}

std::optional<std::string> tree_path(std::string_view path) {
  const std::vector<std::string> parts = components_of(path);
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& part : parts) {
    if (part == "." || part == ".." || same_ignoring_case(part, ".git")) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace history
