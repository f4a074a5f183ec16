#include "safety/backup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "common/paths.h"
#include "safety/gzip.h"

namespace safety {

using common::Failure;
using common::os_error;
using common::Result;
using common::Status;
using common::UniqueFd;

namespace {

constexpr const char* FAILED = "rollback failed: ";
constexpr const char* CANCELLED = "rollback cancelled";

// The pass's watch: signals stop it, and so does the progress report's "no" where allowed.
gzip::Watch watch_for(const Progress& progress, Stage stage, std::uint64_t total) {
  gzip::Watch watch;
  watch.stop_on_signal = stage != Stage::restoring;
  if (progress) {
    watch.progress = [&progress, stage, total](std::uint64_t done) {
      return progress(stage, done, total) || stage == Stage::restoring;
    };
  }
  return watch;
}

// A string that holds a zero byte names some other file to the system.
bool valid_path(const std::string& path) { return path.find('\0') == std::string::npos; }

// What may stand at the backup path for us to replace it: nothing, or a plain file of our own.
// rename() never follows a link, so this guards the user's intent rather than the write.
Status check_replaceable(const std::string& backup) {
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) {
    return errno == ENOENT ? Status() : Status::failure(os_error(backup, errno));
  }
  if (S_ISLNK(info.st_mode)) return Status::failure(backup + ": is a symbolic link");
  if (S_ISDIR(info.st_mode)) return Status::failure(os_error(backup, EISDIR));
  if (!S_ISREG(info.st_mode)) return Status::failure(backup + ": not a regular file");
  if (info.st_uid != ::geteuid()) return Status::failure(backup + ": belongs to another user");
  return {};
}

// The tracked path recorded on a backup; nothing for a backup that carries none.
std::optional<std::string> recorded_source(int fd) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, SOURCE_ATTRIBUTE, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, SOURCE_ATTRIBUTE, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // it grew in between: ask again
  }
}

// One pass over the whole backup that writes and keeps nothing, so neither memory nor disk
// use grows with the backup: the size of its content, once it is proven sound.
Result<std::uint64_t> check(OpenBackup& backup, const Progress& progress) {
  std::uint64_t size = 0;
  const gzip::Sink count = [&](const unsigned char*, std::size_t piece) {
    size += piece;
    return 0;
  };
  const gzip::Watch watch =
      watch_for(progress, Stage::checking, static_cast<std::uint64_t>(backup.info.st_size));
  if (Status status = gzip::decompress(backup.fd.get(), backup.path, count, backup.path, watch);
      !status) {
    return status.error();
  }
  return size;
}

// 0 when `size` bytes will fit over the file open on `fd` (now as `info` says), else the
// errno that says why not. Space is reserved where the file system can; elsewhere it is
// compared with the free space.
int make_room(int fd, const struct stat& info, std::uint64_t size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    return EFBIG;
  }
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  if (size == 0) return 0;
  int reserved = 0;
  do {
    reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (reserved != 0 && errno == EINTR);
  if (reserved == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;

  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return 0;  // nothing to compare with: the writes will tell
  const std::uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : 512;
  const std::uint64_t needed = (size + block - 1) / block * block;
  const std::uint64_t held = static_cast<std::uint64_t>(info.st_blocks) * 512;
  const std::uint64_t free_blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return needed > held + free_blocks * block ? ENOSPC : 0;
}

// Opens the tracked file for writing without emptying it; `created` tells whether this
// made it, so a failure before the first byte can take it away again.
UniqueFd open_tracked(const std::string& path, bool& created) {
  constexpr int FLAGS = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  created = false;
  // Follows a link at the tracked path on purpose: the file it points to is the one tracked.
  UniqueFd out(::open(path.c_str(), FLAGS));
  if (out || errno != ENOENT) return out;
  out = UniqueFd(::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, 0666));
  if (out) {
    created = true;
  } else if (errno == EEXIST) {
    // A dangling link: the file it names is made.
    out = UniqueFd(::open(path.c_str(), FLAGS | O_CREAT, 0666));
  }
  return out;
}

// Decompresses the checked backup a second time, straight over the file from its start.
Status write_content(OpenBackup& backup, int out, const std::string& path,
                     const Progress& progress) {
  if (::lseek(backup.fd.get(), 0, SEEK_SET) != 0) return Status::failure(os_error(backup.path, errno));
  off_t offset = 0;
  const gzip::Sink write = [&](const unsigned char* data, std::size_t size) {
    const int error = common::pwrite_all(out, data, size, offset);
    offset += static_cast<off_t>(size);
    return error;
  };
  // Once the file is being written, finishing beats stopping halfway.
  return gzip::decompress(
      backup.fd.get(), backup.path, write, path,
      watch_for(progress, Stage::restoring, static_cast<std::uint64_t>(backup.info.st_size)));
}

}  // namespace

std::string backup_path_for(std::string_view path, std::string_view dir) {
  return common::join(dir, common::base_name(path) + ".confbak");
}

bool backups_enabled(const store::json::Object& settings) {
  const store::json::Value* value = settings.find("rollback");
  return value == nullptr || value->truthy();
}

Status save_backup(const std::string& path, const std::string& dir, const Progress& progress) {
  if (!valid_path(path)) return Status::failure(os_error(path, EINVAL));
  const std::string backup = backup_path_for(path, dir);

  // O_NONBLOCK: a FIFO at the tracked path must not hang the program before it is refused.
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return Status::failure(os_error(path, errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return Status::failure(os_error(path, errno));
  if (S_ISDIR(info.st_mode)) return Status::failure(os_error(path, EISDIR));
  if (!S_ISREG(info.st_mode)) return Status::failure(path + ": not a regular file");

  // Checked again just before the rename; here it spares compressing for nothing (a name too
  // long, a link in the way).
  if (Status status = check_replaceable(backup); !status) return status;

  Result<common::TempFile> temp = common::create_temp(dir, ".stowly-backup-XXXXXX", S_IRUSR | S_IWUSR);
  if (!temp) return temp.error();
  const int out = temp->fd().get();
  const std::optional<std::string> header_name =
      gzip::latin1_from_utf8(common::base_name(backup));
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  const gzip::Watch watch =
      watch_for(progress, Stage::backing_up, static_cast<std::uint64_t>(info.st_size));
  if (Status status = gzip::compress(in.get(), path, out, temp->path(), header_name, now, watch);
      !status) {
    return status;
  }
  // Where the file system keeps no user attributes the backup goes without; a backup that
  // cannot name its source is still better than none.
  [[maybe_unused]] const int recorded =
      ::fsetxattr(out, SOURCE_ATTRIBUTE, path.data(), path.size(), 0);
  if (::fsync(out) != 0) return Status::failure(os_error(temp->path(), errno));
  if (const int error = temp->fd().close(); error != 0) {
    return Status::failure(os_error(temp->path(), error));
  }

  if (Status status = check_replaceable(backup); !status) return status;
  if (::rename(temp->path().c_str(), backup.c_str()) != 0) {
    return Status::failure(os_error(backup, errno));
  }
  temp->keep();
  return {};
}

Result<OpenBackup> open_backup(const std::string& path, const std::string& dir) {
  const auto no_backup = [] { return Result<OpenBackup>::failure(NO_BACKUP, Failure::not_found); };
  const auto failed = [](std::string description) {
    return Result<OpenBackup>::failure(std::move(description));
  };
  if (!valid_path(path)) return failed(os_error(path, EINVAL));
  OpenBackup backup;
  backup.path = backup_path_for(path, dir);

  struct stat& info = backup.info;
  if (::lstat(backup.path.c_str(), &info) != 0) {
    // A name too long for the file system can hold no backup either.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return no_backup();
    return failed(os_error(backup.path, errno));
  }
  if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return no_backup();

  backup.fd = UniqueFd(
      ::open(backup.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!backup.fd) {
    if (errno == ELOOP) return no_backup();  // became a link since the look above
    return failed(os_error(backup.path, errno));
  }
  // Judge what was opened, not what was looked at: it may have been swapped in between.
  if (::fstat(backup.fd.get(), &info) != 0) return failed(os_error(backup.path, errno));
  if (info.st_uid != ::geteuid()) return no_backup();
  if (S_ISDIR(info.st_mode)) return failed(os_error(backup.path, EISDIR));
  if (!S_ISREG(info.st_mode)) return failed(backup.path + ": not a regular file");

  // Files in different folders share a backup when they share a base name; the backup says
  // which one it was made from. A link to that file is the same file.
  if (const std::optional<std::string> source = recorded_source(backup.fd.get());
      source && *source != path && !common::same_file(*source, path)) {
    return failed(backup.path + " is the backup of " + *source);
  }
  return backup;
}

Result<BackupContent> read_backup(OpenBackup& backup) {
  BackupContent read;
  unsigned char header[8];
  if (::pread(backup.fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    read.written = static_cast<std::uint32_t>(header[4]) | static_cast<std::uint32_t>(header[5]) << 8 |
                   static_cast<std::uint32_t>(header[6]) << 16 |
                   static_cast<std::uint32_t>(header[7]) << 24;
  }
  if (::lseek(backup.fd.get(), 0, SEEK_SET) != 0) {
    return Result<BackupContent>::failure(os_error(backup.path, errno));
  }
  const gzip::Sink keep = [&](const unsigned char* data, std::size_t size) {
    read.content.append(reinterpret_cast<const char*>(data), size);
    return 0;
  };
  if (Status status = gzip::decompress(backup.fd.get(), backup.path, keep, backup.path); !status) {
    return status.error();
  }
  return read;
}

Result<std::string> rollback(const std::string& path, const std::string& dir,
                             const Progress& progress) {
  const auto failed = [](const std::string& description) {
    return Result<std::string>::failure(FAILED + description);
  };
  Result<OpenBackup> backup = open_backup(path, dir);
  if (!backup) {
    if (backup.kind() == Failure::not_found) return backup.error();
    return failed(backup.message());
  }
  const Result<std::uint64_t> size = check(*backup, progress);
  if (!size) {
    if (size.kind() == Failure::cancelled) return Result<std::string>::failure(CANCELLED, Failure::cancelled);
    return failed(size.message());
  }

  bool created = false;
  UniqueFd out = open_tracked(path, created);
  if (!out) return failed(os_error(path, errno));
  // Until the first byte is written, a failure takes back a file this restore made.
  const auto refuse = [&](const std::string& description) {
    if (created) ::unlink(path.c_str());
    return failed(description);
  };
  struct stat target {};
  if (::fstat(out.get(), &target) != 0) return refuse(os_error(path, errno));
  if (!S_ISREG(target.st_mode)) return refuse(path + ": not a regular file");
  // A link from the tracked path to its own backup: writing would change the backup.
  if (target.st_dev == backup->info.st_dev && target.st_ino == backup->info.st_ino) {
    return refuse(path + ": is its own backup");
  }
  if (const int error = make_room(out.get(), target, *size); error != 0) {
    return refuse(os_error(path, error));
  }

  // Written over in place rather than replaced, so the file keeps its inode, owner and
  // permissions; cut to the new length only once the content is all there.
  if (Status written = write_content(*backup, out.get(), path, progress); !written) {
    return failed(written.message());
  }
  if (::ftruncate(out.get(), static_cast<off_t>(*size)) != 0) {
    return failed(os_error(path, errno));
  }
  if (const int error = out.close(); error != 0) {
    return failed(os_error(path, error));
  }
  return "rolled back " + common::base_name(path) + "!";
}

}  // namespace safety
