#include "history/git.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cstring>

namespace history::git {

common::Status start() {
  static const std::string refused = [] {
    if (git_libgit2_init() < 0) {
      const git_error* error = git_error_last();
      return std::string("the git library could not start") +
             (error != nullptr && error->message != nullptr ? std::string(": ") + error->message
                                                            : std::string());
    }
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // The store is ours alone: no git configuration of the user's or the system's changes how
    // it is written, and one that cannot be read (a HOME this user may not enter) never stops
    // the history.
    for (const git_config_level_t level : {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM,
                                           GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    }
    return std::string();
  }();
  return refused.empty() ? common::Status() : common::Status::failure(refused);
}

std::string failure(const std::string& store, const std::string& what, int system_error) {
  const git_error* error = git_error_last();
  std::string message = store + ": " + what;
  if (error != nullptr && error->message != nullptr && error->message[0] != '\0') {
    message += ": ";
    message += error->message;
  } else if (system_error != 0) {
    message += ": ";
    message += std::strerror(system_error);
  }
  git_error_clear();
  return message;
}

common::Result<Odb> odb_of(const std::string& store, const std::string& what,
                           const std::function<int(git_odb_backend**)>& make) {
  const auto failed = [&] {
    return common::Result<Odb>::failure(failure(store, "reading " + what));
  };
  // Reached before anything else of the library's when packing a store that was never opened.
  if (common::Status started = start(); !started) return started.error();
  git_odb* raw = nullptr;
  if (git_odb_new(&raw) != 0) return failed();
  Odb odb(raw);
  git_odb_backend* backend = nullptr;
  if (make(&backend) != 0) return failed();
  if (git_odb_add_backend(odb.get(), backend, 1) != 0) {
    backend->free(backend);
    return failed();
  }
  return odb;
}

common::Result<std::vector<git_oid>> ids_in(git_odb* odb, const std::string& store) {
  std::vector<git_oid> ids;
  const auto add = [](const git_oid* id, void* found) {
    static_cast<std::vector<git_oid>*>(found)->push_back(*id);
    return 0;
  };
  if (git_odb_foreach(odb, add, &ids) != 0) {
    return common::Result<std::vector<git_oid>>::failure(failure(store, "listing objects"));
  }
  std::sort(ids.begin(), ids.end(), less);
  return ids;
}

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

}  // namespace history::git
