#include "safety/backup.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "common/paths.h"
#include "common/text.h"
#include "safety/gzip.h"

namespace safety {

using common::Failure;
using common::os_error;
using common::Result;
using common::Status;
using common::UniqueFd;

namespace {

// The pass's watch: signals stop it, and so does the progress report's "no" where allowed.
gzip::Watch watch_for(const Progress& progress, Stage stage, std::uint64_t total) {
  gzip::Watch watch;
  watch.stop_on_signal = stage != Stage::restoring;
  if (progress) {
    // A copy: the watch is kept, inside a writer, longer than the caller's progress may be.
    watch.progress = [progress, stage, total](std::uint64_t done) {
      return progress(stage, done, total) || stage == Stage::restoring;
    };
  }
  return watch;
}

// A string that holds a zero byte names some other file to the system.
bool valid_path(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

// What may stand at the backup path for us to replace it: nothing, or a plain file of our own,
// the only backup `open_backup` reads.
Status check_replaceable(const std::string& backup) {
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) {
    if (errno != ENOENT) return Status::failure(os_error(backup, errno));
    // Nothing there yet, or no folder to hold it: then the folder is what is missing.
    const std::string folder = common::folder_of(backup);
    return common::is_folder(folder) ? Status() : Status::failure(os_error(folder, ENOENT));
  }
  if (S_ISLNK(info.st_mode)) return Status::failure(backup + ": is a symbolic link");
  if (S_ISDIR(info.st_mode)) return Status::failure(os_error(backup, EISDIR));
  if (!S_ISREG(info.st_mode)) return Status::failure(backup + ": not a regular file");
  if (info.st_uid != ::geteuid()) return Status::failure(backup + ": belongs to another user");
  return {};
}

// The permission bits recorded on a backup. Set-id and sticky bits are never given to a
// file made again from a file in /tmp; a value that is not plain octal counts as none.
std::optional<mode_t> recorded_mode(int fd) {
  const std::optional<std::string> text = common::attribute(fd, MODE_ATTRIBUTE);
  if (!text || text->empty() || text->size() > 6) return std::nullopt;
  mode_t mode = 0;
  for (const char digit : *text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    mode = mode << 3 | static_cast<mode_t>(digit - '0');
  }
  return mode & 0777;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The little-endian 32-bit number gzip stores at `bytes`.
std::uint32_t little_endian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// One pass over the whole backup that writes and keeps nothing, so neither memory nor disk
// use grows with the backup: the size of its content, once it is proven sound.
Result<std::uint64_t> check(OpenBackup& backup, const Progress& progress) {
  std::uint64_t size = 0;
  const gzip::Sink count = [&](const unsigned char*, std::size_t piece) {
    size += piece;
    return Status();
  };
  const gzip::Watch watch =
      watch_for(progress, Stage::checking, static_cast<std::uint64_t>(backup.info.st_size));
  if (Status status = gzip::decompress(backup.fd.get(), backup.path, count, watch); !status) {
    return status.error();
  }
  return size;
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

  // A backup is read only from a plain file of the user's own, so none is written through a
  // link either; checked first, it also spares compressing for nothing (a name too long).
  if (Status status = check_replaceable(backup); !status) return status;

  const std::optional<std::string> header_name = gzip::latin1_from_utf8(common::base_name(backup));
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  const gzip::Watch watch =
      watch_for(progress, Stage::backing_up, static_cast<std::uint64_t>(info.st_size));
  const common::FileWriter fill = [&](int out, const std::string& name) {
    if (Status status = gzip::compress(in.get(), path, out, name, header_name, now, watch);
        !status) {
      return status;
    }
    // Where the file system keeps no user attributes (or has no room for a long path in one)
    // the backup goes without them: a backup that cannot name its source is still better
    // than none, the history notes its source beside it, and a file made again from a backup
    // with no recorded mode is made 0600, which errs on the side of the user's privacy.
    const std::string mode = octal(info.st_mode);
    (void)::fsetxattr(out, SOURCE_ATTRIBUTE, path.data(), path.size(), 0);
    (void)::fsetxattr(out, MODE_ATTRIBUTE, mode.data(), mode.size(), 0);
    // Again, for what was put there while compressing.
    return check_replaceable(backup);
  };
  common::ReplaceOptions options;
  options.mode_if_created = S_IRUSR | S_IWUSR;
  options.fresh = true;
  return common::replace_file(backup, fill, options);
}

namespace {

std::optional<BackupTrailer> trailer_of(int fd, off_t size) {
  unsigned char bytes[8];
  if (size < 18 ||
      ::pread(fd, bytes, sizeof bytes, size - 8) != static_cast<ssize_t>(sizeof bytes)) {
    return std::nullopt;
  }
  return BackupTrailer{little_endian(bytes), little_endian(bytes + 4)};
}

}  // namespace

std::optional<BackupTrailer> backup_trailer(const std::string& backup) {
  const UniqueFd fd(::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return trailer_of(fd.get(), info.st_size);
}

namespace {

// The backup of `path` opened as open_backup opens it, before its source is looked at.
Result<OpenBackup> open_own_backup(const std::string& path, const std::string& dir) {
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

  return backup;
}

// The tracked file an open backup records as its source, when that is another file than
// `path`.
std::optional<std::string> other_source(const OpenBackup& backup, const std::string& path,
                                        const SourceLookup& lookup) {
  const struct stat& info = backup.info;
  // Files in different folders share a backup when they share a base name; the backup says
  // which one it was made from. A link to that file is the same file.
  std::optional<std::string> source = common::attribute(backup.fd.get(), SOURCE_ATTRIBUTE);
  if (!source && lookup) {
    if (const std::optional<BackupTrailer> trailer = trailer_of(backup.fd.get(), info.st_size)) {
      source = lookup(backup.path, *trailer);
    }
  }
  if (source && *source != path && !common::same_file(*source, path)) return source;
  return std::nullopt;
}

}  // namespace

Result<OpenBackup> open_backup(const std::string& path, const std::string& dir,
                               const SourceLookup& lookup) {
  Result<OpenBackup> backup = open_own_backup(path, dir);
  if (!backup) return backup;
  if (const std::optional<std::string> source = other_source(*backup, path, lookup)) {
    return Result<OpenBackup>::failure(backup->path + " is the backup of " + *source);
  }
  return backup;
}

std::optional<BackupSeen> look_at_backup(const std::string& path, const std::string& dir,
                                         const SourceLookup& lookup) {
  const Result<OpenBackup> backup = open_own_backup(path, dir);
  if (!backup) return std::nullopt;
  return BackupSeen{static_cast<std::int64_t>(backup->info.st_mtime),
                    other_source(*backup, path, lookup).has_value()};
}

Result<BackupContent> read_backup(OpenBackup& backup, std::uint64_t limit,
                                  const Progress& progress) {
  BackupContent read;
  unsigned char header[8];
  if (::pread(backup.fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    read.written = little_endian(header + 4);
  }
  if (::lseek(backup.fd.get(), 0, SEEK_SET) != 0) {
    return Result<BackupContent>::failure(os_error(backup.path, errno));
  }
  // Room for the content as the trailer gives its size, never past the limit: the string then
  // never grows by doubling, which would hold the old and the new buffer at once.
  if (const std::optional<BackupTrailer> trailer =
          trailer_of(backup.fd.get(), backup.info.st_size)) {
    read.content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(trailer->size, limit)));
  }
  const gzip::Sink keep = [&](const unsigned char* data, std::size_t size) {
    // Refused before it is kept: the rest is never inflated, however much it would be.
    if (size > limit - std::min<std::uint64_t>(limit, read.content.size())) {
      return Status::failure(backup.path + ": content over " + common::byte_amount(limit),
                             Failure::beyond_limit);
    }
    read.content.append(reinterpret_cast<const char*>(data), size);
    return Status();
  };
  const gzip::Watch watch =
      watch_for(progress, Stage::comparing, static_cast<std::uint64_t>(backup.info.st_size));
  if (Status status = gzip::decompress(backup.fd.get(), backup.path, keep, watch); !status) {
    return status.error();
  }
  return read;
}

namespace {

// The checked backup inflated a second time, straight into whatever takes it.
ContentWriter inflating(const std::shared_ptr<OpenBackup>& backup, const gzip::Watch& watch) {
  return [backup, watch](const ContentSink& put) {
    if (::lseek(backup->fd.get(), backup->start, SEEK_SET) != backup->start) {
      return Status::failure(os_error(backup->path, errno));
    }
    const gzip::Sink pass_on = [&put](const unsigned char* data, std::size_t piece) {
      return put(data, piece);
    };
    return gzip::decompress(backup->fd.get(), backup->path, pass_on, watch);
  };
}

}  // namespace

Status rollback(const std::string& path, const std::string& dir, const Progress& progress,
                const SourceLookup& lookup, const std::string& journal_folder,
                const std::function<Status()>& before_write, const WriteBack& write_back_with) {
  Result<OpenBackup> opened = open_backup(path, dir, lookup);
  if (!opened) return opened.error();
  const auto backup = std::make_shared<OpenBackup>(std::move(*opened));
  const Result<std::uint64_t> size = check(*backup, progress);
  if (!size) return size.error();

  // A link from the tracked path to its own backup: writing would change what is being read.
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && now.st_dev == backup->info.st_dev &&
      now.st_ino == backup->info.st_ino) {
    return Status::failure(path + ": is its own backup");
  }
  if (before_write) {
    if (Status ready = before_write(); !ready) return ready;
  }
  std::optional<Journal> journal;
  if (!journal_folder.empty()) {
    const std::optional<BackupTrailer> trailer = trailer_of(backup->fd.get(), backup->info.st_size);
    if (trailer)
      journal =
          Journal{journal_folder, ContentSource{backup->path, trailer->crc32, trailer->size, {}},
                  backup->fd.get()};
  }
  const gzip::Watch watch =
      watch_for(progress, Stage::restoring, static_cast<std::uint64_t>(backup->info.st_size));
  if (write_back_with) {
    return write_back_with(path, *size, recorded_mode(backup->fd.get()), inflating(backup, watch),
                           journal);
  }
  return write_back(path, *size, recorded_mode(backup->fd.get()), inflating(backup, watch),
                    journal);
}

Result<ReopenedContent> reopen_backup(int kept, const std::string& name,
                                      const ContentSource& source) {
  using R = Result<ReopenedContent>;
  const auto backup = std::make_shared<OpenBackup>();
  backup->path = name;
  backup->fd = UniqueFd(::fcntl(kept, F_DUPFD_CLOEXEC, 0));
  backup->start = ::lseek(kept, 0, SEEK_CUR);
  if (!backup->fd || backup->start < 0 || ::fstat(backup->fd.get(), &backup->info) != 0) {
    return R::failure(os_error(name, errno));
  }
  const std::optional<BackupTrailer> trailer = trailer_of(backup->fd.get(), backup->info.st_size);
  if (!trailer || trailer->crc32 != source.crc32 || trailer->size != source.size) {
    return R::failure(name + ": does not keep the whole backup");
  }
  const Result<std::uint64_t> size = check(*backup, {});
  if (!size) return size.error();
  return ReopenedContent{*size, inflating(backup, {})};
}

}  // namespace safety
