#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "common/paths.h"

namespace common {

namespace {

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void push_components_front(std::deque<std::string>& todo, const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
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

int UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

void TempFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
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

int write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int pwrite_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Status make_folders(const std::string& folder) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    const std::size_t slash = folder.find('/', pos);
    prefix = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    pos = slash == std::string::npos ? folder.size() + 1 : slash + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::failure(os_error(prefix, error == EEXIST ? ENOTDIR : error));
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
    current = !target->empty() && target->front() == '/' ? *target : join(folder_of(current), *target);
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
  if (const int error = write_all(fd, content.data(), content.size()); error != 0) {
    return Status::failure(os_error(target, error));
  }
  if (keep_owner && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only root can give a file away; for everyone else the new file stays theirs. A change
    // of owner drops the set-id bits, so they are put back.
    [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    if (mode & 06000) ::fchmod(fd, mode);
  }
  if (::fsync(fd) != 0) return Status::failure(os_error(target, errno));
  if (const int error = temp->fd().close(); error != 0) return Status::failure(os_error(target, error));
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
