#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <variant>
#include <vector>

#include "common/paths.h"

namespace common {

namespace {

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void push_components_front(std::deque<std::string>& todo, std::string_view path) {
  const std::vector<std::string_view> parts = path_parts(path);
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

// Whether the user may change the file at all: some write bit set, and the system agrees.
// The bit matters for root, whom access() never refuses.
int write_refusal(const std::string& path, const struct stat& info) {
  if ((info.st_mode & 0222) == 0) return EACCES;
  if (::access(path.c_str(), W_OK) != 0) return errno;
  return 0;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status UniqueFd::close(const std::string& name) {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0) return {};
  return Status::failure(os_error(name, errno));
}

void TempFile::remove() {
  if (folder_ && !name_.empty()) {
    ::unlinkat(folder_.get(), name_.c_str(), 0);
  } else if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
  path_.clear();
  name_.clear();
}

Result<TempFile> create_temp(const std::string& folder, const std::string& pattern, mode_t mode) {
  std::string name = join(folder, pattern);
  // O_EXCL (added by mkostemp) with O_NOFOLLOW: never a file someone else put there, never
  // through a link.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return Result<TempFile>::failure(os_error(folder, errno));
  TempFile temp(name, std::move(fd));
  // mkostemp's 0600 passes through the umask; the caller's mode must not depend on it.
  if (::fchmod(temp.fd().get(), mode) != 0) return Result<TempFile>::failure(os_error(name, errno));
  return temp;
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
    const std::string path = join(folder_text, name);
    TempFile temp(path, std::move(fd), std::move(held), std::move(name));
    if (::fchmod(temp.fd().get(), mode) != 0)
      return Result<TempFile>::failure(os_error(path, errno));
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
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // it grew in between: ask again
  }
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

namespace {

// The target of the link open (as a path, not followed) on `fd`.
std::optional<std::string> read_link_at(int fd) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Why a walk stopped: a link of another user's, or anything else.
struct WalkFailure {
  bool foreign_link = false;
  Error error;
};

constexpr int PATH_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

std::variant<WriteTarget, WalkFailure> walk_for_write(const std::string& path) {
  const auto fail = [&path](int error_number) {
    return WalkFailure{false, Error{Failure::failed, os_error(path, error_number)}};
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
        return WalkFailure{true,
                           Error{Failure::failed, link + ": link owned by another user (uid " +
                                                      std::to_string(info.st_uid) + ")"}};
      }
      if (++hops > MAX_LINK_HOPS) return fail(ELOOP);
      const std::optional<std::string> target = read_link_at(step.get());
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

}  // namespace

Result<WriteTarget> resolve_for_write(const std::string& path) {
  std::variant<WriteTarget, WalkFailure> walked = walk_for_write(path);
  if (auto* failure = std::get_if<WalkFailure>(&walked)) return std::move(failure->error);
  return std::move(std::get<WriteTarget>(walked));
}

Status check_links(const std::string& path) {
  std::variant<WriteTarget, WalkFailure> walked = walk_for_write(path);
  if (auto* failure = std::get_if<WalkFailure>(&walked); failure && failure->foreign_link) {
    return std::move(failure->error);
  }
  return {};
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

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

std::string current_folder() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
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
    if (part == ".") continue;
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

Status replace_file(const std::string& path, std::string_view content,
                    std::optional<mode_t> new_file_mode) {
  const std::string target = link_target(path);
  const std::string folder = folder_of(target);

  mode_t mode = new_file_mode.value_or(0666 & ~current_umask());
  bool keep_owner = false;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    if (const int refused = write_refusal(target, old); refused != 0) {
      return Status::failure(os_error(target, refused));
    }
    mode = old.st_mode & 07777;
    keep_owner = true;
  }

  Result<TempFile> temp = create_temp(folder, "." + base_name(target) + ".XXXXXX", mode);
  if (!temp) return temp.error();
  const int fd = temp->fd().get();
  if (Status written = write_all(fd, target, content.data(), content.size()); !written) {
    return written;
  }
  if (keep_owner && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only root can give a file away; for everyone else the new file stays theirs. A change
    // of owner drops the set-id bits, so they are put back where it happened.
    if (::fchown(fd, old.st_uid, old.st_gid) == 0 && (mode & 06000)) ::fchmod(fd, mode);
  }
  if (::fsync(fd) != 0) return Status::failure(os_error(target, errno));
  if (Status closed = temp->fd().close(target); !closed) return closed;
  if (::rename(temp->path().c_str(), target.c_str()) != 0) {
    return Status::failure(os_error(target, errno));
  }
  temp->keep();

  // Make the rename itself durable; a failure here no longer endangers either version.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

Result<std::string> read_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Result<std::string>::failure(os_error(path, errno));
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::string>::failure(os_error(path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace common
