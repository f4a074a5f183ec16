#include "safety/backup.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "common/paths.h"
#include "common/signals.h"
#include "common/text.h"

namespace safety {

using common::Failure;
using common::os_error;
using common::Result;
using common::Status;
using common::UniqueFd;

namespace {

// The gzip container, streamed between file descriptors in pieces so a file of any size
// passes through a fixed amount of memory. zlib writes and checks the container; only what
// it leaves to its caller (several members, zero padding between them) is done here.

constexpr unsigned char ID1 = 0x1f;
constexpr unsigned char ID2 = 0x8b;
constexpr unsigned char CM_DEFLATE = 8;
constexpr unsigned char FRESERVED = 0xe0;
constexpr unsigned char OS_UNKNOWN = 255;
// zlib's gzip mode: a 15-bit window, plus 16 for the gzip wrapper instead of zlib's own.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
// Bytes read and written per step, on both sides of the codec.
constexpr std::size_t PIECE = 128 * 1024;

// How a long pass is watched: `progress` hears `stage` and how many of `total` input bytes
// have been taken. A termination signal ("interrupted") or a no from `progress` (the kind
// `cancelled`) stops it, except while restoring, which once begun runs to its end.
struct Watch {
  Progress progress;
  Stage stage = Stage::checking;
  std::uint64_t total = 0;
};

using Stream = std::unique_ptr<z_stream, int (*)(z_streamp)>;

// Left uninitialised, so only the pages actually used become resident: a small file costs
// little memory.
std::unique_ptr<unsigned char[]> piece() {
  return std::make_unique_for_overwrite<unsigned char[]>(PIECE);
}

Status failure(const std::string& name, const std::string& what) {
  return Status::failure(name + ": " + what);
}

Status os_failure(const std::string& name, int error_number) {
  return Status::failure(common::os_error(name, error_number));
}

ssize_t read_some(int fd, unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Between pieces: whether the pass is to stop, and how.
Status check_watch(const Watch& watch, std::uint64_t taken, const std::string& name) {
  const bool may_stop = watch.stage != Stage::restoring;
  if (may_stop && common::termination_signal() != 0) return failure(name, "interrupted");
  if (watch.progress && !watch.progress(watch.stage, taken, watch.total) && may_stop) {
    return Status::failure(name + ": cancelled", Failure::cancelled);
  }
  return {};
}

// `text` (UTF-8) in Latin-1; nothing when a character is outside Latin-1 or a byte is not
// valid UTF-8.
std::optional<std::string> latin1_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const common::Char c = common::decode_at(text, pos);
    // A zero byte would end the header's name field early.
    if (c.raw || c.code == 0 || c.code > 0xFF) return std::nullopt;
    out += static_cast<char>(c.code);
    pos += c.size;
  }
  return out;
}

// zlib's words for what it found wrong, in ours.
std::string describe_inflate_error(const char* message) {
  const std::string text = message != nullptr ? message : "";
  if (text == "incorrect data check") return "CRC-32 mismatch";
  if (text == "incorrect length check") return "size mismatch";
  if (text == "header crc mismatch") return "header CRC mismatch";
  return "corrupt compressed data" + (text.empty() ? std::string() : " (" + text + ")");
}

// Writes everything readable from `in` to `out` as one gzip member: level 9, FNAME only
// when `name` (UTF-8) can be given in Latin-1, no other optional field; `made` gets its
// trailer. Messages name `in_name` or `out_name`, whichever side failed.
Status compress(int in, const std::string& in_name, int out, const std::string& out_name,
                const std::string& name, std::uint32_t mtime, const Watch& watch,
                BackupTrailer& made) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, GZIP_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return failure(out_name, "cannot start the compressor");
  }
  const Stream ended(&stream, deflateEnd);

  // zlib writes XFL 2 at level 9 by itself, and no field that is not set here.
  gz_header header{};
  header.time = mtime;
  header.os = OS_UNKNOWN;
  std::optional<std::string> name_field = latin1_from_utf8(name);
  header.name = name_field ? reinterpret_cast<Bytef*>(name_field->data()) : Z_NULL;
  if (deflateSetHeader(&stream, &header) != Z_OK) return failure(out_name, "compressor failed");

  const auto input = piece();
  const auto output = piece();
  stream.next_out = output.get();
  stream.avail_out = PIECE;
  std::uint64_t taken = 0;
  for (int flush = Z_NO_FLUSH, status = Z_OK; status != Z_STREAM_END;) {
    if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
      if (auto stop = check_watch(watch, taken, in_name); !stop) return stop;
      const ssize_t n = read_some(in, input.get(), PIECE);
      if (n < 0) return os_failure(in_name, errno);
      taken += static_cast<std::uint64_t>(n);
      stream.next_in = input.get();
      stream.avail_in = static_cast<uInt>(n);
      flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    }
    status = deflate(&stream, flush);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return failure(out_name, "compressor failed");
    }
    // Output is written only in whole pieces until the end, so small deflate steps do not
    // become small writes.
    if (stream.avail_out == 0 || status == Z_STREAM_END) {
      if (Status written = common::write_all(out, out_name, output.get(), PIECE - stream.avail_out);
          !written) {
        return written;
      }
      stream.next_out = output.get();
      stream.avail_out = PIECE;
    }
  }
  // In gzip mode zlib keeps the CRC-32 in `adler`.
  made = {static_cast<std::uint32_t>(stream.adler), static_cast<std::uint32_t>(stream.total_in)};
  return {};
}

// Reads the gzip data in `in` from where it stands to its end and hands the content of
// every member, in order, to `sink`, checking each member's CRC-32 and size. Damage is
// described after `in_name`; an empty input is damage.
Status decompress(int in, const std::string& in_name, const ContentSink& sink, const Watch& watch) {
  const auto damage = [&in_name](const std::string& what) { return failure(in_name, what); };
  z_stream stream{};
  if (inflateInit2(&stream, GZIP_WINDOW_BITS) != Z_OK) {
    return damage("cannot start the decompressor");
  }
  const Stream ended(&stream, inflateEnd);
  const auto input = piece();
  const auto output = piece();
  stream.next_in = input.get();
  std::uint64_t read = 0;
  int read_error = 0;
  bool at_end = false;
  // Moves what inflate has not taken to the start of the input and reads after it until
  // `count` bytes wait there in one run, or the data ends.
  const auto fill = [&](std::size_t count) {
    if (stream.avail_in >= count) return;
    std::memmove(input.get(), stream.next_in, stream.avail_in);
    stream.next_in = input.get();
    while (stream.avail_in < count && !at_end) {
      const ssize_t n = read_some(in, input.get() + stream.avail_in, PIECE - stream.avail_in);
      at_end = n <= 0;
      read_error = n < 0 ? errno : 0;
      if (n > 0) stream.avail_in += static_cast<uInt>(n);
      read += static_cast<std::uint64_t>(std::max<ssize_t>(n, 0));
    }
  };
  const auto cut_short = [&] {
    return read_error != 0 ? os_failure(in_name, read_error) : damage("data cut short");
  };

  for (bool first = true;; first = false) {
    // Zero bytes after a member are padding, and the data may end there.
    for (fill(1); !first && stream.avail_in > 0 && *stream.next_in == 0; fill(1)) {
      ++stream.next_in;
      --stream.avail_in;
    }
    if (!first && stream.avail_in == 0) {
      return read_error != 0 ? os_failure(in_name, read_error) : Status();
    }

    // What zlib would only call a bad header: whether this is gzip at all, a method other
    // than deflate, reserved flags. The bytes stay for inflate to read.
    fill(4);
    const unsigned char* bytes = stream.next_in;
    const std::size_t have = stream.avail_in;
    if (have == 0) return read_error == 0 ? damage("empty file") : cut_short();
    if (bytes[0] != ID1 || (have > 1 && bytes[1] != ID2)) {
      return damage(first ? "not gzip data" : "unexpected data after the gzip data");
    }
    if (have > 2 && bytes[2] != CM_DEFLATE) {
      return damage("unknown compression method " + std::to_string(bytes[2]));
    }
    if (have > 3 && (bytes[3] & FRESERVED) != 0) return damage("unknown header flags");
    if (have < 4) return cut_short();

    // One member, header and trailer included; zlib checks the header CRC, the CRC-32 and
    // the size.
    inflateReset(&stream);
    for (int status = Z_OK; status != Z_STREAM_END;) {
      if (auto stop = check_watch(watch, read - stream.avail_in, in_name); !stop) return stop;
      fill(1);
      const bool offered = stream.avail_in > 0;
      stream.next_out = output.get();
      stream.avail_out = PIECE;
      status = inflate(&stream, Z_NO_FLUSH);
      if (const std::size_t produced = PIECE - stream.avail_out; produced > 0) {
        if (Status taken = sink(output.get(), produced); !taken) return taken;
      }
      // No step at all: with no input, the data ended; with some, it never will move.
      if (status == Z_BUF_ERROR) return offered ? damage("corrupt compressed data") : cut_short();
      if (status == Z_MEM_ERROR) return damage("out of memory");
      if (status != Z_OK && status != Z_STREAM_END) {
        return damage(describe_inflate_error(stream.msg));
      }
    }
  }
}

// The backup files themselves.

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
  if (!text || text->size() > 6) return std::nullopt;
  unsigned mode = 0;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, mode, 8);
  if (error != std::errc() || at != end) return std::nullopt;
  return static_cast<mode_t>(mode & 0777);
}

// gzip stores its numbers little-endian.
std::optional<BackupTrailer> trailer_of(const OpenBackup& backup) {
  std::uint32_t words[2];
  const off_t size = backup.info.st_size;
  if (size < 18 ||
      ::pread(backup.fd.get(), words, sizeof words, size - 8) != static_cast<ssize_t>(sizeof words))
    return std::nullopt;
  return BackupTrailer{le32toh(words[0]), le32toh(words[1])};
}

// One pass over the whole backup, from where its bytes begin, that writes and keeps nothing,
// so neither memory nor disk use grows with the backup. Once it is proven sound: the size of
// its content, and a writer that inflates it a second time straight into whatever takes it.
Result<ReopenedContent> checked(const std::shared_ptr<OpenBackup>& backup,
                                const Progress& progress) {
  std::uint64_t size = 0;
  const ContentSink count = [&](const void*, std::size_t piece) {
    size += piece;
    return Status();
  };
  const auto total = static_cast<std::uint64_t>(backup->info.st_size);
  if (Status status =
          decompress(backup->fd.get(), backup->path, count, {progress, Stage::checking, total});
      !status) {
    return status.error();
  }
  const Watch watch{progress, Stage::restoring, total};
  return ReopenedContent{
      size, [backup, watch](const ContentSink& put) {
        if (::lseek(backup->fd.get(), backup->start, SEEK_SET) != backup->start) {
          return Status::failure(os_error(backup->path, errno));
        }
        return decompress(backup->fd.get(), backup->path, put, watch);
      }};
}

// The backup of `path` opened as open_backup opens it, before its source is looked at.
Result<OpenBackup> open_own_backup(const std::string& path, const std::string& dir) {
  using R = Result<OpenBackup>;
  const auto no_backup = [] { return R::failure(NO_BACKUP, Failure::not_found); };
  if (!valid_path(path)) return R::failure(os_error(path, EINVAL));
  OpenBackup backup;
  backup.path = backup_path_for(path, dir);

  struct stat& info = backup.info;
  if (::lstat(backup.path.c_str(), &info) != 0) {
    // A name too long for the file system can hold no backup either.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return no_backup();
    return R::failure(os_error(backup.path, errno));
  }
  if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return no_backup();

  backup.fd = UniqueFd(
      ::open(backup.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!backup.fd) {
    if (errno == ELOOP) return no_backup();  // became a link since the look above
    return R::failure(os_error(backup.path, errno));
  }
  // Judge what was opened, not what was looked at: it may have been swapped in between.
  if (::fstat(backup.fd.get(), &info) != 0) return R::failure(os_error(backup.path, errno));
  if (info.st_uid != ::geteuid()) return no_backup();
  if (S_ISDIR(info.st_mode)) return R::failure(os_error(backup.path, EISDIR));
  if (!S_ISREG(info.st_mode)) return R::failure(backup.path + ": not a regular file");

  return backup;
}

// The tracked file an open backup records as its source, when that is another file than
// `path`.
std::optional<std::string> other_source(const OpenBackup& backup, const std::string& path,
                                        const SourceLookup& lookup) {
  // Files in different folders share a backup when they share a base name; the backup says
  // which one it was made from. A link to that file is the same file.
  std::optional<std::string> source = common::attribute(backup.fd.get(), SOURCE_ATTRIBUTE);
  if (!source && lookup) {
    if (const std::optional<BackupTrailer> trailer = trailer_of(backup)) {
      source = lookup(backup.path, *trailer);
    }
  }
  if (source && *source != path && !common::same_file(*source, path)) return source;
  return std::nullopt;
}

}  // namespace

std::string backup_path_for(std::string_view path, std::string_view dir) {
  return common::join(dir, common::base_name(path) + ".confbak");
}

bool backups_enabled(const store::json::Object& settings) {
  const store::json::Value* value = settings.find("rollback");
  return value == nullptr || value->truthy();
}

Result<BackupTrailer> save_backup(const std::string& path, const std::string& dir,
                                  const Progress& progress) {
  using R = Result<BackupTrailer>;
  if (!valid_path(path)) return R::failure(os_error(path, EINVAL));
  const std::string backup = backup_path_for(path, dir);

  // O_NONBLOCK: a FIFO at the tracked path must not hang the program before it is refused.
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return R::failure(os_error(path, errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return R::failure(os_error(path, errno));
  if (S_ISDIR(info.st_mode)) return R::failure(os_error(path, EISDIR));
  if (!S_ISREG(info.st_mode)) return R::failure(path + ": not a regular file");

  // A backup is read only from a plain file of the user's own, so none is written through a
  // link either; checked first, it also spares compressing for nothing (a name too long).
  if (Status status = check_replaceable(backup); !status) return status.error();

  BackupTrailer made;
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  const Watch watch{progress, Stage::backing_up, static_cast<std::uint64_t>(info.st_size)};
  const common::FileWriter fill = [&](int out, const std::string& name) {
    if (Status status =
            compress(in.get(), path, out, name, common::base_name(backup), now, watch, made);
        !status) {
      return status;
    }
    // Where the file system keeps no user attributes (or has no room for a long path in one)
    // the backup goes without them: a backup that cannot name its source is still better
    // than none, the history notes its source beside it, and a file made again from a backup
    // with no recorded mode is made 0600, which errs on the side of the user's privacy.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    (void)::fsetxattr(out, SOURCE_ATTRIBUTE, path.data(), path.size(), 0);
    (void)::fsetxattr(out, MODE_ATTRIBUTE, mode, std::strlen(mode), 0);
    // Again, for what was put there while compressing.
    return check_replaceable(backup);
  };
  common::ReplaceOptions options;
  options.mode_if_created = S_IRUSR | S_IWUSR;
  options.fresh = true;
  if (Status status = common::replace_file(backup, fill, options); !status) return status.error();
  return made;
}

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
  std::uint32_t header[2];  // MTIME follows the first four bytes
  if (::pread(backup.fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    read.written = le32toh(header[1]);
  }
  if (::lseek(backup.fd.get(), 0, SEEK_SET) != 0) {
    return Result<BackupContent>::failure(os_error(backup.path, errno));
  }
  // Room for the content as the trailer gives its size, never past the limit: the string then
  // never grows by doubling, which would hold the old and the new buffer at once.
  if (const std::optional<BackupTrailer> trailer = trailer_of(backup)) {
    read.content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(trailer->size, limit)));
  }
  const ContentSink keep = [&](const void* data, std::size_t size) {
    // Refused before it is kept: the rest is never inflated, however much it would be.
    if (size > limit - std::min<std::uint64_t>(limit, read.content.size())) {
      return Status::failure(backup.path + ": content over " + common::byte_amount(limit),
                             Failure::beyond_limit);
    }
    read.content.append(static_cast<const char*>(data), size);
    return Status();
  };
  if (Status status =
          decompress(backup.fd.get(), backup.path, keep,
                     {progress, Stage::comparing, static_cast<std::uint64_t>(backup.info.st_size)});
      !status) {
    return status.error();
  }
  return read;
}

Result<CheckedBackup> check_backup(const std::string& path, const std::string& dir,
                                   const Progress& progress, const SourceLookup& lookup) {
  Result<OpenBackup> opened = open_backup(path, dir, lookup);
  if (!opened) return opened.error();
  const auto backup = std::make_shared<OpenBackup>(std::move(*opened));
  Result<ReopenedContent> content = checked(backup, progress);
  if (!content) return content.error();

  // A link from the tracked path to its own backup: writing would change what is being read.
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && now.st_dev == backup->info.st_dev &&
      now.st_ino == backup->info.st_ino) {
    return Result<CheckedBackup>::failure(path + ": is its own backup");
  }
  CheckedBackup checked_backup{std::move(*content), recorded_mode(backup->fd.get()), {}};
  if (const std::optional<BackupTrailer> trailer = trailer_of(*backup)) {
    checked_backup.journal = Journal{
        {}, ContentSource{backup->path, trailer->crc32, trailer->size, {}}, backup->fd.get()};
  }
  return checked_backup;
}

Status rollback(const std::string& path, const std::string& dir, const Progress& progress,
                const SourceLookup& lookup, const std::string& journal_folder) {
  Result<CheckedBackup> backup = check_backup(path, dir, progress, lookup);
  if (!backup) return backup.error();
  if (backup->journal) backup->journal->folder = journal_folder;
  return write_back(path, backup->content.size, backup->mode, backup->content.write,
                    journal_folder.empty() ? std::nullopt : backup->journal);
}

Result<ReopenedContent> reopen_backup(int kept, const std::string& name,
                                      const ContentSource& source) {
  const auto backup = std::make_shared<OpenBackup>();
  backup->path = name;
  backup->fd = UniqueFd(::fcntl(kept, F_DUPFD_CLOEXEC, 0));
  backup->start = ::lseek(kept, 0, SEEK_CUR);
  if (!backup->fd || backup->start < 0 || ::fstat(backup->fd.get(), &backup->info) != 0) {
    return Result<ReopenedContent>::failure(os_error(name, errno));
  }
  if (trailer_of(*backup) != BackupTrailer{source.crc32, source.size}) {
    return Result<ReopenedContent>::failure(name + ": does not keep the whole backup");
  }
  return checked(backup, {});
}

}  // namespace safety
