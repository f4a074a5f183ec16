#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <random>
#include <vector>

#include "common/paths.h"
#include "common/text.h"

namespace common {

namespace {

// Symbolic links followed before giving up, as the kernel does (MAXSYMLINKS).
constexpr int MAX_LINK_HOPS = 40;

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The target of the link `name` in `folder`; with "" for `name`, of the link open (as a path,
// not followed) on `folder`.
std::optional<std::string> read_link_in(int folder, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

void push_components_front(std::deque<std::string>& todo, std::string_view path) {
  const std::vector<std::string_view> parts = path_parts(path);
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

// Removes what killed writers left in `folder` as `prefix` and six characters.
void remove_abandoned(int folder, const std::string& prefix) {
  for (const std::string& entry : names_in(folder)) {
    if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) continue;
    if (const UniqueFd held = abandoned(folder, entry)) ::unlinkat(folder, entry.c_str(), 0);
  }
}

// What `get(buffer, size)` fills in, sized by what `get(nullptr, 0)` says, as the calls on
// extended attributes answer; nothing where it fails.
template <class Get>
std::optional<std::string> sized_read(const Get& get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // it grew in between: ask again
  }
}

constexpr int PATH_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// resolve_for_write; `foreign_link` tells whether a link of another user's stopped it.
Result<WriteTarget> walk_for_write(const std::string& path, bool& foreign_link) {
  const auto fail = [&path](int error_number) {
    return Error{Failure::failed, os_error(path, error_number)};
  };
  if (path.empty()) return fail(ENOENT);
  if (path.find('\0') != std::string::npos) return fail(EINVAL);
  const bool absolute = path.front() == '/';
  // `where` is the text of the folder held in `folder`, canonical at every step, so ".."
  // can be taken off it as the kernel takes it off the folder.
  std::string where = absolute ? "" : current_folder();
  if (where == "/") where.clear();
  UniqueFd folder(::open(absolute ? "/" : ".", PATH_FLAGS | O_DIRECTORY));
  if (!folder) return fail(errno);

  std::deque<std::string> todo;
  push_components_front(todo, path);
  if (todo.empty()) return fail(EISDIR);  // "/" or "." names a folder, never a file
  int hops = 0;
  const uid_t me = ::geteuid();
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (part == "..") {
      UniqueFd up(::openat(folder.get(), "..", PATH_FLAGS | O_DIRECTORY));
      if (!up) return fail(errno);
      folder = std::move(up);
      where.erase(std::min(where.size(), where.rfind('/')));
      if (last) return fail(EISDIR);
      continue;
    }
    UniqueFd step(::openat(folder.get(), part.c_str(), PATH_FLAGS));
    if (!step) {
      if (errno == ENOENT && last) return WriteTarget{std::move(folder), part, where + "/" + part};
      return fail(errno);
    }
    // Judged on the descriptor, so this is the very link or folder that is used next.
    struct stat info {};
    if (::fstat(step.get(), &info) != 0) return fail(errno);
    if (S_ISLNK(info.st_mode)) {
      const std::string link = where + "/" + part;
      if (info.st_uid != me && info.st_uid != 0) {
        foreign_link = true;
        return Error{Failure::failed, link + ": link owned by another user (uid " +
                                          std::to_string(info.st_uid) + ")"};
      }
      if (++hops > MAX_LINK_HOPS) return fail(ELOOP);
      const std::optional<std::string> target = read_link_in(step.get(), "");
      if (!target) return fail(errno);
      if (target->empty()) return fail(ENOENT);
      if (target->front() == '/') {
        folder = UniqueFd(::open("/", PATH_FLAGS | O_DIRECTORY));
        if (!folder) return fail(errno);
        where.clear();
      }
      push_components_front(todo, *target);
      // A link to "/" or "." leaves no part to be the file.
      if (last && todo.empty()) return fail(EISDIR);
      continue;
    }
    if (last) return WriteTarget{std::move(folder), part, where + "/" + part};
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    folder = std::move(step);
    where += "/" + part;
  }
  return fail(ENOENT);  // not reached: the last part always returns above
}

// Follows symbolic links at `path` (not in its folders) to the name that holds the data;
// a dangling link gives the name it points to.
std::string link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
    const std::optional<std::string> target = read_link(current);
    if (!target) return current;
    current =
        !target->empty() && target->front() == '/' ? *target : join(folder_of(current), *target);
  }
  return current;
}

std::vector<std::string> attribute_names(int fd) {
  const std::string list = sized_read([&](char* into, std::size_t size) {
                             return ::flistxattr(fd, into, size);
                           }).value_or("");
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size(); at += names.back().size() + 1) {
    names.emplace_back(list.c_str() + at);
  }
  return names;
}

// Gives the new file `to` the old file's owner, group, extended attributes (its ACLs among
// them) and mode. False where any of it cannot be given: a rename would then lose it.
bool carry_over(int from, const struct stat& old, int to) {
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(to, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  const std::vector<std::string> wanted = attribute_names(from);
  // A folder's default ACL lands on every new file: what the old file did not have goes.
  for (const std::string& name : attribute_names(to)) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : wanted) {
    const std::optional<std::string> value = attribute(from, name);
    if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
      return false;
    }
  }
  // The file's flags (chattr's): a new file has none of them. Append-only and immutable ones
  // would stop the new file's own write, and only the old file may have them.
  int flags = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) == 0) {
    if ((flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return false;
    constexpr int CARRIED =
        FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_NOCOW_FL | FS_COMPR_FL | FS_NOCOMP_FL;
    int now = 0;
    if ((flags & CARRIED) != 0) {
      if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0) return false;
      now |= flags & CARRIED;
      if (::ioctl(to, FS_IOC_SETFLAGS, &now) != 0) return false;
    }
  }
  // Last: a change of owner drops the set-id bits, and an ACL set above moves the group bits.
  return ::fchmod(to, old.st_mode & 07777) == 0;
}

// Renames the temporary file to `name`, where nothing may stand yet.
Status rename_new(int folder, const TempFile& temp, const std::string& name,
                  const std::string& path) {
  const auto failed = [&path] {
    return Status::failure(errno == EEXIST ? path + ": made by another program meanwhile"
                                           : os_error(path, errno));
  };
  if (::renameat2(folder, temp.name().c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return failed();
  // A file system without the flag: a link never replaces anything either.
  if (::linkat(folder, temp.name().c_str(), folder, name.c_str(), 0) != 0) return failed();
  ::unlinkat(folder, temp.name().c_str(), 0);
  return {};
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Status UniqueFd::close(const std::string& name) {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0) return {};
  return Status::failure(os_error(name, errno));
}

void TempFile::remove() {
  if (folder_) ::unlinkat(folder_.get(), name_.c_str(), 0);
  keep();
}

Result<TempFile> create_temp(const std::string& folder, const std::string& prefix, mode_t mode) {
  const UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held) return Result<TempFile>::failure(os_error(folder, errno));
  remove_abandoned(held.get(), prefix);
  return create_temp_in(held.get(), folder, prefix, mode);
}

Result<TempFile> create_temp_in(int folder, const std::string& folder_text,
                                const std::string& prefix, mode_t mode) {
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A descriptor of its own, so the temporary file can be removed from this very folder
  // whatever happens to the caller's.
  UniqueFd held(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!held) return Result<TempFile>::failure(os_error(folder_text, errno));
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += LETTERS[random() % (sizeof LETTERS - 1)];
    UniqueFd fd(::openat(held.get(), name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd) {
      if (errno == EEXIST) continue;
      return Result<TempFile>::failure(os_error(folder_text, errno));
    }
    std::string path = join(folder_text, name);
    TempFile temp(std::move(path), std::move(fd), std::move(held), std::move(name));
    if (::flock(temp.fd().get(), LOCK_EX | LOCK_NB) != 0 || ::fchmod(temp.fd().get(), mode) != 0) {
      return Result<TempFile>::failure(os_error(temp.path(), errno));
    }
    return temp;
  }
  return Result<TempFile>::failure(os_error(folder_text, EEXIST));
}

Status write_all(int fd, const std::string& name, const void* data, std::size_t size,
                 std::optional<off_t> offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = offset ? ::pwrite(fd, bytes, size, *offset) : ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(os_error(name, errno));
    }
    if (n == 0) return Status::failure(os_error(name, EIO));
    bytes += n;
    if (offset) *offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::string> attribute(int fd, const std::string& name) {
  return sized_read(
      [&](char* into, std::size_t size) { return ::fgetxattr(fd, name.c_str(), into, size); });
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Status make_folders(const std::string& folder, std::optional<mode_t> mode) {
  // Every start and every change asks for the configuration folder, which is almost always
  // there: one status read answers that, where the walk costs two system calls a level.
  struct stat whole {};
  if (::stat(folder.c_str(), &whole) == 0 && S_ISDIR(whole.st_mode)) return {};
  std::string prefix = !folder.empty() && folder.front() == '/' ? "/" : "";
  for (const std::string_view part : path_parts(folder)) {
    prefix = prefix.empty() ? std::string(part) : join(prefix, part);
    if (::mkdir(prefix.c_str(), mode.value_or(0777)) == 0) {
      if (mode) ::chmod(prefix.c_str(), *mode);
      continue;
    }
    const int error = errno;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::failure(os_error(prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

Result<WriteTarget> resolve_for_write(const std::string& path) {
  bool foreign_link = false;
  return walk_for_write(path, foreign_link);
}

Status check_links(const std::string& path) {
  bool foreign_link = false;
  const Result<WriteTarget> walked = walk_for_write(path, foreign_link);
  return foreign_link ? Status(walked.error()) : Status();
}

std::optional<std::string> read_link(const std::string& path) {
  return read_link_in(AT_FDCWD, path.c_str());
}

std::string current_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? "/" : folder.string();
}

std::string resolve_path(const std::string& path) {
  std::deque<std::string> todo;
  push_components_front(todo, path);
  if (path.empty() || path.front() != '/') push_components_front(todo, current_folder());

  // `resolved` is canonical at every step, so ".." can be taken off its text.
  std::string resolved;
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      resolved.erase(std::min(resolved.size(), resolved.rfind('/')));
      continue;
    }
    const std::string next = resolved + "/" + part;
    if (hops < MAX_LINK_HOPS) {
      if (const std::optional<std::string> target = read_link(next)) {
        ++hops;
        if (!target->empty() && target->front() == '/') resolved.clear();
        push_components_front(todo, *target);
        continue;
      }
    }
    // A part that does not exist (or a link loop) stays as written.
    resolved = next;
  }
  return resolved.empty() ? "/" : resolved;
}

Status sync(int fd, const std::string& name) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Status::failure(os_error(name, errno));
  }
  return {};
}

Status sync_folder(int folder, const std::string& name) {
  const UniqueFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Status::failure(os_error(name, errno));
  return sync(dir.get(), name);
}

Status sync_folder(const std::string& path) {
  const UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return dir ? sync_folder(dir.get(), path) : Status::failure(os_error(path, errno));
}

UniqueFd abandoned(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    return {};
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}

Status replace_file(const std::string& path, const FileWriter& write,
                    const ReplaceOptions& options) {
  Result<WriteTarget> target = resolve_for_write(path);
  if (!target) return target.error();
  const int folder = target->folder.get();
  const std::string& name = target->name;
  const std::string shown = link_target(path);

  // Looked at without opening it: opening a device or a FIFO for writing can itself act.
  const UniqueFd look(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat seen {};
  if (look) {
    if (::fstat(look.get(), &seen) != 0) return Status::failure(os_error(shown, errno));
    if (S_ISLNK(seen.st_mode)) return Status::failure(shown + ": became a link while writing");
    if (S_ISDIR(seen.st_mode)) return Status::failure(os_error(shown, EISDIR));
    if (!S_ISREG(seen.st_mode)) return Status::failure(shown + ": not a regular file");
    // As an editor would, whoever runs this: a file nobody may write is not written.
    if ((seen.st_mode & 0222) == 0) return Status::failure(os_error(shown, EACCES));
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return Status::failure(os_error(shown, errno));
    }
  } else if (errno != ENOENT) {
    return Status::failure(os_error(shown, errno));
  }
  // Beside the file: ".NAME.stowly-" and six characters, so a later write knows what a killed
  // one left behind and takes nothing else.
  const std::string temp_prefix = "." + name + ".stowly-";
  remove_abandoned(folder, temp_prefix);

  const bool keep = look && !options.fresh;
  const auto in_place = [&] {
    if (options.in_place) return options.in_place(*target, seen);
    return Status::failure(
        shown +
        (seen.st_nlink > 1 ? ": has more than one hard link" : ": cannot be replaced whole") +
        ", so it is left as it is");
  };
  if (keep && seen.st_nlink > 1) return in_place();
  // The umask must not decide who may read a new file, in either direction.
  Result<TempFile> temp = create_temp_in(
      folder, folder_of(target->path), temp_prefix,
      keep ? S_IRUSR | S_IWUSR : options.mode_if_created.value_or(0666 & ~current_umask()));
  if (!temp) {
    // A folder the user may not write, though the file is theirs to change.
    if (keep) return in_place();
    return temp.error();
  }
  const int out = temp->fd().get();
  if (keep) {
    // The old file's attributes are read from the file itself: a path opened on `look` would
    // name whatever stands there by then.
    const UniqueFd old(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat now {};
    if (!old || ::fstat(old.get(), &now) != 0 || now.st_dev != seen.st_dev ||
        now.st_ino != seen.st_ino || !carry_over(old.get(), now, out)) {
      temp->remove();
      return in_place();
    }
  }
  if (Status status = write(out, shown); !status) return status;
  if (Status synced = sync(out, shown); !synced) return synced;
  if (look) {
    if (::renameat(folder, temp->name().c_str(), folder, name.c_str()) != 0) {
      return Status::failure(os_error(shown, errno));
    }
  } else if (Status made = rename_new(folder, *temp, name, shown); !made) {
    return made;
  }
  temp->keep();
  if (Status closed = temp->fd().close(shown); !closed) return closed;
  // Makes the rename durable. The versions themselves are safe by then, so a failure is only
  // said, never undone.
  return sync_folder(folder, folder_of(target->path));
}

Status replace_file(const std::string& path, std::string_view content,
                    std::optional<mode_t> mode_if_created) {
  const FileWriter write = [content](int fd, const std::string& name) {
    return write_all(fd, name, content.data(), content.size());
  };
  return replace_file(path, write, ReplaceOptions{mode_if_created, false, {}});
}

Result<std::string> read_file(const std::string& path, struct stat* status) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || (status != nullptr && ::fstat(fd.get(), status) != 0)) {
    return Result<std::string>::failure(os_error(path, errno));
  }
  return read_all(fd.get(), path);
}

Result<std::string> read_all(int fd, const std::string& name, std::uint64_t limit) {
  const auto too_large = [&] {
    return Result<std::string>::failure(name + ": over " + byte_amount(limit),
                                        Failure::beyond_limit);
  };
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (sized && static_cast<std::uint64_t>(info.st_size) > limit) return too_large();
  // Room for the size the status gives and a byte more, to see it grow, never past the limit.
  std::string text(sized ? static_cast<std::size_t>(info.st_size) + 1 : 4096, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) text.resize(std::min<std::uint64_t>(text.size() * 2, limit) + 1);
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::string>::failure(os_error(name, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > limit) return too_large();
  }
  text.resize(got);
  return text;
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

}  // namespace common
