#include "history/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/files.h"

namespace history::leftovers {

namespace {

// The names the writers give their temporary files, each in its folder of the store.
struct TempNames {
  const char* folder;  // below the store; "" for the store itself
  std::vector<std::string_view> prefixes;
};

const TempNames TEMP_NAMES[] = {
    {"", {".stowly-backups.", ".stowly-pushed.", ".stowly-summaries."}},
    {"objects", {"tmp_object_git2_", "streamed_git2_"}},
    {"objects/pack", {"pack_git2_"}},
};

// The folder `relative` below the folder open on `base`, opened one part at a time and never
// through a link.
common::UniqueFd open_folder_below(int base, std::string_view relative) {
  common::UniqueFd folder(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  std::size_t pos = 0;
  while (folder && pos < relative.size()) {
    std::size_t slash = relative.find('/', pos);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string part(relative.substr(pos, slash - pos));
    pos = slash + 1;
    if (part.empty()) continue;
    folder = common::UniqueFd(
        ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

common::UniqueFd open_store(const std::string& store) {
  return common::UniqueFd(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes `name` in `folder` when it is a regular file of ours; true when it is gone.
bool remove_ours(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
  return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

common::Status sync_folder(const std::string& folder) {
  const common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) {
    return common::Status::failure(common::os_error(folder, errno));
  }
  return {};
}

void clear(const std::string& store, const std::string& branch,
           const std::optional<timespec>& holder_died) {
  const common::UniqueFd root = open_store(store);
  if (!root) return;
  for (auto lock = lock_in_the_way(store, branch); holder_died && lock;
       lock = lock_in_the_way(store, branch)) {
    struct stat info {};
    const std::string path = store + "/" + lock->name;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        std::tie(info.st_mtim.tv_sec, info.st_mtim.tv_nsec) <
            std::tie(holder_died->tv_sec, holder_died->tv_nsec) ||
        ::unlink(path.c_str()) != 0) {
      break;
    }
  }
  for (const TempNames& temps : TEMP_NAMES) {
    const common::UniqueFd folder = open_folder_below(root.get(), temps.folder);
    if (!folder) continue;
    for (const std::string& name : common::names_in(folder.get())) {
      for (const std::string_view prefix : temps.prefixes) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
          remove_ours(folder.get(), name);
        }
      }
    }
  }
}

std::optional<LockFile> lock_in_the_way(const std::string& store, const std::string& branch) {
  // The branch's own lock, packed-refs', which libgit2 takes when a reference has to be
  // removed from it, and those of the store's settings and HEAD.
  for (const std::string& lock : {branch + ".lock", std::string("packed-refs.lock"),
                                  std::string("HEAD.lock"), std::string("config.lock")}) {
    struct stat info {};
    if (::lstat((store + "/" + lock).c_str(), &info) == 0) return LockFile{lock, info.st_mtime};
  }
  return std::nullopt;
}

common::Status remove_lock(const std::string& store, const std::string& name) {
  const std::string path = store + "/" + name;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? common::Status()
                           : common::Status::failure(common::os_error(path, errno));
  }
  if (!S_ISREG(info.st_mode)) return common::Status::failure(path + ": not a regular file");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return common::Status::failure(common::os_error(path, errno));
  }
  return {};
}

}  // namespace history::leftovers
