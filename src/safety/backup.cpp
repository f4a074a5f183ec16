#include "safety/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "common/paths.h"
#include "safety/gzip.h"
#include "safety/unique_fd.h"

namespace safety {

namespace {

constexpr const char* NO_BACKUP = "no backup found in /tmp";
constexpr const char* FAILED = "rollback failed: ";

common::Status failure(std::string message) {
  return common::Status::failure(std::move(message));
}

common::Status os_failure(const std::string& path, int error_number) {
  return failure(common::os_error(path, error_number));
}

// A string that holds a zero byte names some other file to the system.
bool valid_path(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

// What may stand at the backup path for us to replace it: nothing, or a plain file of our own.
// rename() never follows a link, so this guards the user's intent rather than the write.
common::Status check_replaceable(const std::string& backup) {
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) {
    return errno == ENOENT ? common::Status() : os_failure(backup, errno);
  }
  if (S_ISLNK(info.st_mode)) return failure(backup + ": is a symbolic link");
  if (S_ISDIR(info.st_mode)) return os_failure(backup, EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(backup + ": not a regular file");
  if (info.st_uid != ::geteuid()) return failure(backup + ": belongs to another user");
  return {};
}

// A new file under a unique name in `dir`, readable and writable by the owner alone.
common::Status create_temp(const std::string& dir, TempFile& temp) {
  std::string name = dir + "/.stowly-backup-XXXXXX";
  // O_EXCL (added by mkostemp) with O_NOFOLLOW: never a file someone else put there, never
  // through a link.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return os_failure(dir, errno);
  temp = TempFile(name, std::move(fd));
  // mkostemp's 0600 passes through the umask; a stricter umask must not lock the user out.
  if (::fchmod(temp.fd().get(), S_IRUSR | S_IWUSR) != 0) return os_failure(name, errno);
  return {};
}

// An unnamed file in `dir` for the verified content; it vanishes with its descriptor.
common::Status open_unnamed_temp(const std::string& dir, UniqueFd& fd) {
  fd = UniqueFd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (fd) return {};
  const int error = errno;
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return os_failure(dir, error);
  // The file system has no unnamed files: make a named one and drop its name at once.
  std::string name = dir + "/.stowly-restore-XXXXXX";
  fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return os_failure(dir, errno);
  ::unlink(name.c_str());
  return {};
}

// Copies `in` from its start into `out` at its start; errors are the writing side's. Once the
// tracked file has been emptied, finishing beats stopping, so interruptions are retried.
int copy_all(int in, int out) {
  loff_t in_offset = 0;
  loff_t out_offset = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, &in_offset, out, &out_offset, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Between some file systems, or on older kernels, the kernel will not copy: do it here.
    if (in_offset == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      break;
    }
    return errno;
  }
  gzip::PieceBuffer buffer;
  for (;;) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), in_offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    in_offset += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t written =
          ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += written;
    }
  }
}

}  // namespace

std::string backup_path_for(std::string_view path, std::string_view dir) {
  return std::string(dir) + "/" + common::base_name(path) + ".confbak";
}

bool backups_enabled(const store::json::Object& settings) {
  const store::json::Value* value = settings.find("rollback");
  return value == nullptr || value->truthy();
}

common::Status save_backup(const std::string& path, const std::string& dir) {
  if (!valid_path(path)) return os_failure(path, EINVAL);
  const std::string name = common::base_name(path);
  const std::string backup = dir + "/" + name + ".confbak";

  // O_NONBLOCK: a FIFO at the tracked path must not hang the program before it is refused.
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return os_failure(path, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return os_failure(path, errno);
  if (S_ISDIR(info.st_mode)) return os_failure(path, EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(path + ": not a regular file");

  // Checked again just before the rename; here it spares compressing for nothing (a name too
  // long, a link in the way).
  if (auto status = check_replaceable(backup); !status) return status;

  TempFile temp;
  if (auto status = create_temp(dir, temp); !status) return status;
  const std::optional<std::string> header_name = gzip::latin1_from_utf8(name + ".confbak");
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  if (auto status = gzip::compress(in.get(), path, temp.fd().get(), temp.path(), header_name, now);
      !status) {
    return status;
  }
  if (::fsync(temp.fd().get()) != 0) return os_failure(temp.path(), errno);
  if (const int error = temp.fd().close(); error != 0) return os_failure(temp.path(), error);

  if (auto status = check_replaceable(backup); !status) return status;
  if (::rename(temp.path().c_str(), backup.c_str()) != 0) return os_failure(backup, errno);
  temp.keep();
  return {};
}

RollbackResult rollback(const std::string& path, const std::string& dir) {
  const auto failed = [](const std::string& description) {
    return RollbackResult{false, FAILED + description};
  };
  if (!valid_path(path)) return failed(common::os_error(path, EINVAL));
  const std::string backup = backup_path_for(path, dir);

  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) {
    // A name too long for the file system can hold no backup either.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return {false, NO_BACKUP};
    return failed(common::os_error(backup, errno));
  }
  if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return {false, NO_BACKUP};

  UniqueFd in(::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) {
    if (errno == ELOOP) return {false, NO_BACKUP};  // became a link since the look above
    return failed(common::os_error(backup, errno));
  }
  // Judge what was opened, not what was looked at: it may have been swapped in between.
  if (::fstat(in.get(), &info) != 0) return failed(common::os_error(backup, errno));
  if (info.st_uid != ::geteuid()) return {false, NO_BACKUP};
  if (S_ISDIR(info.st_mode)) return failed(common::os_error(backup, EISDIR));
  if (!S_ISREG(info.st_mode)) return failed(backup + ": not a regular file");

  // The whole backup is decompressed and checked before the tracked file is touched, so a
  // damaged backup leaves it as it was.
  UniqueFd content;
  if (auto status = open_unnamed_temp(dir, content); !status) return failed(status.message());
  if (auto status = gzip::decompress(in.get(), backup, content.get(), dir); !status) {
    return failed(status.message());
  }

  // Follows a link at the tracked path on purpose: the file it points to is the one tracked.
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!out) return failed(common::os_error(path, errno));
  struct stat target {};
  if (::fstat(out.get(), &target) != 0) return failed(common::os_error(path, errno));
  if (!S_ISREG(target.st_mode)) return failed(path + ": not a regular file");
  // A link from the tracked path to its own backup: writing would change the backup.
  if (target.st_dev == info.st_dev && target.st_ino == info.st_ino) {
    return failed(path + ": is its own backup");
  }
  // Emptied in place rather than replaced, so the file keeps its inode, owner and permissions.
  if (::ftruncate(out.get(), 0) != 0) return failed(common::os_error(path, errno));
  if (const int error = copy_all(content.get(), out.get()); error != 0) {
    return failed(common::os_error(path, error));
  }
  if (const int error = out.close(); error != 0) return failed(common::os_error(path, error));
  return {true, "rolled back " + common::base_name(path) + "!"};
}

}  // namespace safety
