/*
 * Decides where the store lives and which tracked paths can be written as paths in a git tree.
 */
#include <strings.h>

#include <cstdlib>

#include "common/paths.h"
#include "history/store.h"

namespace history {

std::string store_path(const std::string& home) {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, so the store's place does not depend on the working
  // folder.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/stowly/history.git";
  return home + "/.local/state/stowly/history.git";
}

std::optional<std::string> tree_path(std::string_view path) {
  // path_parts passes over "." components, which git cannot hold either.
  if (("/" + std::string(path) + "/").find("/./") != std::string::npos) return std::nullopt;
  std::string joined;
  for (const std::string_view part : common::path_parts(path)) {
    // The length test lets ".gitignore" through, while ".git" is refused in any letter case.
    if (part == ".." || (part.size() == 4 && ::strncasecmp(part.data(), ".git", 4) == 0)) {
      return std::nullopt;
    }
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace history
