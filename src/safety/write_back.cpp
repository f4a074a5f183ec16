#include "safety/write_back.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>

#include "common/files.h"
#include "common/paths.h"

namespace safety {

using common::os_error;
using common::Result;
using common::Status;
using common::UniqueFd;

namespace {

constexpr const char* ENTRY_MAGIC = "stowly-journal-1";
constexpr const char* ENTRY_SUFFIX = ".entry";
constexpr std::size_t ENTRY_FIELDS = 9;

// Whether `size` bytes may be written at all by this process, before anything is touched.
Status check_size(const std::string& path, std::uint64_t size) {
  rlimit limit{};
  const bool over_limit = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                          limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur;
  if (over_limit || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Status::failure(os_error(path, EFBIG));
  }
  return {};
}

enum class Room { reserved, cannot_reserve };

// Reserves `size` bytes for the file open on `fd`. A copy-on-write file system writes even
// an overwrite to new blocks, so what it reserves does not hold for writing in place.
Result<Room> reserve(int fd, const std::string& path, std::uint64_t size) {
  constexpr decltype(statfs::f_type) BTRFS_MAGIC = 0x9123683e;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && fs.f_type == BTRFS_MAGIC) return Room::cannot_reserve;
  if (size == 0) return Room::reserved;
  int reserved = 0;
  do {
    reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (reserved != 0 && errno == EINTR);
  if (reserved == 0) return Room::reserved;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return Room::cannot_reserve;
  return Result<Room>::failure(os_error(path, errno));
}

// The journal folder, made private when missing; refused when anyone else could plant an
// entry in it.
Result<UniqueFd> open_journal(const std::string& folder, bool create) {
  using R = Result<UniqueFd>;
  if (create) {
    if (Status made = common::make_folders(common::folder_of(folder)); !made) return made.error();
    if (::mkdir(folder.c_str(), 0700) == 0) {
      // The new folder's name outlasts a power cut before any entry is written into it.
      if (Status synced = common::sync_folder(common::folder_of(folder)); !synced) {
        return synced.error();
      }
    } else if (errno != EEXIST) {
      return R::failure(os_error(folder, errno));
    }
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return R::failure(os_error(folder, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return R::failure(os_error(folder, errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return R::failure(folder + ": not the user's own private folder, so it is not used");
  }
  return fd;
}

// A journal entry written whole and durable, and locked while the write it records goes on:
// should the write fail, closing it leaves the entry, unlocked, for the next start to finish.
struct HeldEntry {
  UniqueFd folder;
  std::string name;
  UniqueFd lock;
};

// `backup`, when open, has its bytes kept after the entry's text.
Result<HeldEntry> hold_entry(const std::string& folder, const JournalEntry& entry, int backup) {
  using R = Result<HeldEntry>;
  Result<UniqueFd> dir = open_journal(folder, true);
  if (!dir) return dir.error();
  Result<common::TempFile> temp =
      common::create_temp_in(dir->get(), folder, ".new-", S_IRUSR | S_IWUSR);
  if (!temp) return temp.error();
  const int out = temp->fd().get();
  const std::string text = encode_entry(entry);
  if (Status written = common::write_all(out, temp->path(), text.data(), text.size()); !written) {
    return written.error();
  }
  for (off_t at = 0; backup >= 0;) {
    const ssize_t sent = ::sendfile(out, backup, &at, std::size_t{1} << 30);
    if (sent == 0) break;
    if (sent < 0 && errno != EINTR) return R::failure(os_error(temp->path(), errno));
  }
  if (Status synced = common::sync(out, temp->path()); !synced) return synced.error();
  const std::string name = temp->name().substr(5) + ENTRY_SUFFIX;
  if (::renameat(dir->get(), temp->name().c_str(), dir->get(), name.c_str()) != 0) {
    return R::failure(os_error(common::join(folder, name), errno));
  }
  temp->keep();
  if (Status synced = common::sync_folder(dir->get(), folder); !synced) {
    ::unlinkat(dir->get(), name.c_str(), 0);
    return synced.error();
  }
  return HeldEntry{std::move(*dir), name, std::move(temp->fd())};
}

// The file `target` names, opened to be written in place, and its status in `info`.
UniqueFd open_in_place(const common::WriteTarget& target, struct stat& info) {
  UniqueFd out(::openat(target.folder.get(), target.name.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return out && ::fstat(out.get(), &info) == 0 ? std::move(out) : UniqueFd();
}

// Writes over the file open on `out` from its start, cut to the new size and synced.
Status overwrite(int out, const std::string& path, std::uint64_t size, const ContentWriter& write) {
  if (Status status = write_content(out, path, size, write); !status) return status;
  if (::ftruncate(out, static_cast<off_t>(size)) != 0) {
    return Status::failure(os_error(path, errno));
  }
  return common::sync(out, path);
}

// In place, for a file whose identity, links or owner a rename would lose: journaled first,
// so an interruption is finished at the next start rather than left as a mix.
Status write_in_place(const common::WriteTarget& target, const std::string& path,
                      const struct stat& seen, std::uint64_t size, const ContentWriter& write,
                      const std::optional<Journal>& journal, const AskFirst& ask) {
  struct stat old {};
  UniqueFd out = open_in_place(target, old);
  if (!out) return Status::failure(os_error(path, errno));
  if (old.st_dev != seen.st_dev || old.st_ino != seen.st_ino) {
    return Status::failure(path + ": replaced by another file while restoring");
  }
  Result<Room> room = reserve(out.get(), path, size);
  if (!room) return room.error();
  // Unreserved, a full disk may stop the write part way: the journal finishes it once
  // there is room, but only the user can say that this is better than no write at all.
  const std::string name = common::base_name(path);
  if (*room == Room::cannot_reserve &&
      (!ask || !ask((old.st_nlink > 1 ? name + " has other hard links"
                                      : name + " cannot be replaced by a new file") +
                    " and its file system cannot reserve space: write it in place anyway?"))) {
    return Status::failure(path + ": cannot reserve space on this file system");
  }
  std::optional<HeldEntry> entry;
  if (journal) {
    Result<HeldEntry> held = hold_entry(
        journal->folder, JournalEntry{path, old.st_dev, old.st_ino, size, journal->source},
        journal->backup);
    if (!held) {
      return Status::failure("the write of " + path +
                             " could not be journaled first: " + held.message());
    }
    entry = std::move(*held);
  }
  if (Status status = overwrite(out.get(), path, size, write); !status) return status;
  // The write is done and synced: the entry goes, durably.
  if (entry) {
    ::unlinkat(entry->folder.get(), entry->name.c_str(), 0);
    (void)common::sync_folder(entry->folder.get(), entry->name);
  }
  return out.close(path);
}

template <class Number>
bool number_from(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && !text.empty();
}

// Writes the whole content again into the file an entry records, when it is still that file.
// `keep` is set where the entry is to stay for the next start.
Status finish(const JournalEntry& entry, int held, const std::string& held_name,
              const Reopen& reopen, bool& keep) {
  Result<common::WriteTarget> target = common::resolve_for_write(entry.path);
  if (!target) return target.error();
  struct stat info {};
  UniqueFd out = open_in_place(*target, info);
  if (!out || !S_ISREG(info.st_mode) || info.st_dev != entry.device || info.st_ino != entry.inode) {
    return Status::failure(entry.path + ": no longer the file that was being written");
  }
  Result<ReopenedContent> content = reopen(entry, held, held_name);
  if (!content) return content.error();
  if (content->size != entry.size) {
    return Status::failure(entry.path + ": its content changed size since");
  }
  Status written = overwrite(out.get(), entry.path, content->size, content->write);
  if (written) written = out.close(entry.path);
  // A failure now (a full disk) is said; the entry stays, to be tried at the next start.
  keep = !written;
  return written;
}

}  // namespace

Status write_content(int fd, const std::string& path, std::uint64_t size,
                     const ContentWriter& write) {
  std::uint64_t written = 0;
  const ContentSink put = [&](const void* data, std::size_t piece) {
    if (piece > size - written) return Status::failure(path + ": more content than announced");
    Status status = common::write_all(fd, path, data, piece, static_cast<off_t>(written));
    written += piece;
    return status;
  };
  if (Status status = write(put); !status) return status;
  if (written == size) return {};
  return Status::failure(path + ": content ended after " + std::to_string(written) + " of " +
                         std::to_string(size) + " bytes");
}

Status write_back(const std::string& path, std::uint64_t size,
                  std::optional<mode_t> mode_if_created, const ContentWriter& write,
                  const std::optional<Journal>& journal, const AskFirst& ask) {
  if (Status fits = check_size(path, size); !fits) return fits;
  const common::FileWriter fill = [&](int out, const std::string& name) {
    // Reserved first so that a disk too full says so before anything is written; the old
    // file is whole either way.
    if (Result<Room> room = reserve(out, name, size); !room) return Status(room.error());
    return write_content(out, name, size, write);
  };
  common::ReplaceOptions options;
  options.mode_if_created = mode_if_created.value_or(S_IRUSR | S_IWUSR);
  options.in_place = [&](const common::WriteTarget& target, const struct stat& seen) {
    return write_in_place(target, path, seen, size, write, journal, ask);
  };
  return common::replace_file(path, fill, options);
}

std::string encode_entry(const JournalEntry& entry) {
  std::string text;
  for (const std::string& field :
       {std::string(ENTRY_MAGIC), entry.path, std::to_string(entry.device),
        std::to_string(entry.inode), std::to_string(entry.size), entry.source.backup,
        std::to_string(entry.source.crc32), std::to_string(entry.source.size),
        entry.source.commit}) {
    text += field;
    text += '\0';
  }
  return text;
}

std::optional<JournalEntry> decode_entry(const std::string& text, std::size_t* length) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (fields.size() < ENTRY_FIELDS) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos) return std::nullopt;  // cut short
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields[0] != ENTRY_MAGIC || fields[1].empty()) return std::nullopt;
  if (length) *length = at;
  JournalEntry entry{fields[1], 0, 0, 0, {fields[5], 0, 0, fields[8]}};
  if (!number_from(fields[2], entry.device) || !number_from(fields[3], entry.inode) ||
      !number_from(fields[4], entry.size) || !number_from(fields[6], entry.source.crc32) ||
      !number_from(fields[7], entry.source.size)) {
    return std::nullopt;
  }
  if (entry.source.backup.empty() == entry.source.commit.empty()) return std::nullopt;
  return entry;
}

std::vector<Finished> finish_interrupted(const std::string& folder, const Reopen& reopen) {
  std::vector<Finished> finished;
  Result<UniqueFd> dir = open_journal(folder, false);
  if (!dir) return finished;
  for (const std::string& name : common::names_in(dir->get())) {
    // A temporary entry that never became one goes: its write never began.
    const bool is_entry = name != ENTRY_SUFFIX && name.ends_with(ENTRY_SUFFIX);
    if (!is_entry && !name.starts_with(".new-")) continue;
    // Held by a live window: its write is going on, not interrupted.
    const UniqueFd held = common::abandoned(dir->get(), name);
    if (!held) continue;
    // The entry's text alone: a backup's bytes may follow it.
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (is_entry && std::count(text.begin(), text.end(), '\0') < std::ptrdiff_t{ENTRY_FIELDS} &&
           (n = ::read(held.get(), buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    const std::optional<JournalEntry> entry = decode_entry(text, &length);
    bool keep = false;
    if (entry && ::lseek(held.get(), static_cast<off_t>(length), SEEK_SET) >= 0) {
      finished.push_back(
          {entry->path, finish(*entry, held.get(), common::join(folder, name), reopen, keep)});
    }
    if (!keep) {
      ::unlinkat(dir->get(), name.c_str(), 0);
      (void)common::sync_folder(dir->get(), folder);
    }
  }
  return finished;
}

}  // namespace safety
