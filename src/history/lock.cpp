/*
 * Serialises work on a store with flock on one file inside it, and uses that file's length as the
 * sign of how the last holder ended. take() leaves the file non-empty and the destructor empties
 * it, so a non-empty file is taken for a dead holder's, and its modification time becomes
 * holder_died(). With the lock held, clear() weighs that time against the lock files
 * lock_in_the_way() reports; temporary files go whatever the time is.
 */
#include "history/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text.h"

namespace history {

common::Result<StoreLock> StoreLock::take(const std::string& store,
                                          const safety::Progress& progress) {
  using R = common::Result<StoreLock>;
  const std::string path = store + "/" + LOCK_FILE;
  common::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) return R::failure(common::os_error(path, errno));
  const auto started = std::chrono::steady_clock::now();
  // With progress, LOCK_NB makes each try return at once and EWOULDBLOCK means someone else holds
  // the lock. A blocking flock does not answer EWOULDBLOCK, so an empty progress is never called
  // below.
  while (::flock(fd.get(), progress ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return R::failure(common::os_error(path, errno));
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    if (!progress(safety::Stage::waiting, static_cast<std::uint64_t>(waited.count()), 0)) {
      return R::failure(store + ": waiting for the store cancelled", common::Failure::cancelled);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return R::failure(common::os_error(path, errno));
  std::optional<timespec> died;
  // Must be read before the truncation and the write below, which change both size and time. A
  // newly created or cleared file has size 0 and reports no death.
  if (info.st_size > 0) died = info.st_mtim;
  // The mark's time is when this holder began: all it leaves is newer.
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), "held\n", 5, 0) != 5) {
    return R::failure(common::os_error(path, errno));
  }
  return StoreLock(std::move(fd), died);
}

StoreLock::~StoreLock() {
  // A lock that was moved from has no descriptor and must leave the mark alone. Otherwise the file
  // is emptied while the lock is still held, since fd_ closes only after this body; later, it
  // could wipe the next holder's mark.
  if (!fd_) return;
  // Not cleared (a full disk cannot stop a truncation): the next holder clears what it finds.
  [[maybe_unused]] const int cleared = ::ftruncate(fd_.get(), 0);
}

}  // namespace history

namespace history::leftovers {

void clear(const std::string& store, const std::string& branch,
           const std::optional<timespec>& holder_died) {
  const common::UniqueFd root(
      ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return;
  // One lock file is reported at a time, so the question is asked again after each removal. A file
  // that stays must end the loop, or it would be reported forever.
  for (auto lock = lock_in_the_way(store, branch); holder_died && lock;
       lock = lock_in_the_way(store, branch)) {
    struct stat info {};
    const std::string path = store + "/" + lock->name;
    // Seconds compare first, then nanoseconds: with a holder from 100 s 500 ns, a lock file of 100
    // s 400 ns stays and one of 100 s 500 ns goes. unlink stands last, so it runs only once the
    // other tests have passed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        std::tie(info.st_mtim.tv_sec, info.st_mtim.tv_nsec) <
            std::tie(holder_died->tv_sec, holder_died->tv_nsec) ||
        ::unlink(path.c_str()) != 0) {
      break;
    }
  }
  // The temporary files the writers leave, in their folders, each opened without following
  // a link.
  const auto below = [](int folder, const char* name) {
    return common::UniqueFd(
        ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  const common::UniqueFd objects = below(root.get(), "objects");
  const common::UniqueFd packs = below(objects.get(), "pack");
  const std::pair<int, std::vector<std::string_view>> temps[] = {
      {root.get(), {".stowly-backups.", ".stowly-pushed.", ".stowly-summaries."}},
      {objects.get(), {"tmp_object_git2_", "streamed_git2_"}},
      {packs.get(), {"pack_git2_"}},
  };
  for (const auto& [folder, prefixes] : temps) {
    for (const std::string& name : common::names_in(folder)) {
      for (const std::string_view prefix : prefixes) {
        // Only a regular file of ours.
        struct stat info {};
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
          ::unlinkat(folder, name.c_str(), 0);
        }
      }
    }
  }
}

std::optional<LockInTheWay> lock_in_the_way(const std::string& store, const std::string& branch) {
  // The branch's own lock, packed-refs', which libgit2 takes when a reference has to be
  // removed from it, and those of the store's settings and HEAD.
  for (const std::string& lock : {branch + ".lock", std::string("packed-refs.lock"),
                                  std::string("HEAD.lock"), std::string("config.lock")}) {
    struct stat info {};
    if (::lstat((store + "/" + lock).c_str(), &info) == 0) {
      // A change time ahead of the clock counts as age 0, not as a negative one.
      const std::time_t age = std::max<std::time_t>(0, std::time(nullptr) - info.st_mtime);
      return LockInTheWay{lock, age,
                          lock + " is in the way, left " + common::age_text(age) + " ago"};
    }
  }
  return std::nullopt;
}

}  // namespace history::leftovers
