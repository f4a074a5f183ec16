#include "history/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace history {

common::Result<StoreLock> StoreLock::take(const std::string& store,
                                          const safety::Progress& progress) {
  using R = common::Result<StoreLock>;
  const std::string path = store + "/" + LOCK_FILE;
  common::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) return R::failure(common::os_error(path, errno));
  const auto started = std::chrono::steady_clock::now();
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
  if (info.st_size > 0) died = info.st_mtim;
  // The mark's time is when this holder began: all it leaves is newer.
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), "held\n", 5, 0) != 5) {
    return R::failure(common::os_error(path, errno));
  }
  return StoreLock(std::move(fd), died);
}

StoreLock::~StoreLock() {
  if (!fd_) return;
  // Not cleared (a full disk cannot stop a truncation): the next holder clears what it finds.
  [[maybe_unused]] const int cleared = ::ftruncate(fd_.get(), 0);
}

}  // namespace history
