#include "history/git.h"

#include <cerrno>
#include <cstring>

namespace history::git {

void start() {
  static const bool started = [] {
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
    return true;
  }();
  (void)started;
}

std::string failure(const std::string& store, const std::string& what) {
  // Taken first: libgit2 does not always put the system's cause into its message (a write
  // refused for a full disk comes back without one), but the failed call left it in errno.
  const int system_error = errno;
  const git_error* error = git_error_last();
  std::string message = store + ": " + what;
  if (error != nullptr && error->message != nullptr && error->message[0] != '\0') {
    message += ": ";
    message += error->message;
  } else if (system_error != 0) {
    message += ": ";
    message += std::strerror(system_error);
  }
  return message;
}

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

}  // namespace history::git
