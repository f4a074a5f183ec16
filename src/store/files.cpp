/*
 * Replaces a file whole or leaves the old one in place, and reads files, creates folder chains and
 * tests for existence, on bare POSIX calls. A replacement first follows symbolic links to the real
 * file, then fills a temporary file beside it, sets its permissions, syncs it and renames it over
 * the target. Failures come back as a Status built from errno, so errno has to be saved before any
 * cleanup call can change it.
 */
#include "store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/paths.h"

namespace store {

using common::os_error;
using common::Status;

namespace {

// Owns one descriptor and closes it on every return path; a negative one, from a failed open, is
// left alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A write may take only part of the data, so the rest is offered again until none is left.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The mask can only be read by setting another, so the old one is put back at once. It belongs to
// the whole process.
mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

// Works from the outermost folder inwards: "/a/b" gives "", which is skipped, then "/a", then
// "/a/b".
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
    // EEXIST here means something other than a folder has the name, so ENOTDIR is reported
    // instead.
    return Status::failure(os_error(prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

// A dangling link gives the missing path it points to, so replace_file creates that file and keeps
// the link. The hop limit ends a loop of links.
std::string link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
    if (n < 0) return current;
    const std::string target(buffer, static_cast<std::size_t>(n));
    // A relative target counts from the folder of the link, not from the working directory.
    current = !target.empty() && target.front() == '/' ? target : common::join(common::folder_of(current), target);
  }
  return current;
}

Status replace_file(const std::string& path, std::string_view content, unsigned new_mode) {
  const std::string target = link_target(path);
  const std::string folder = common::folder_of(target);

  // fchmod ignores the umask, so it is applied here: 0666 under 022 gives 0644. An existing file's
  // own mode replaces this.
  mode_t mode = static_cast<mode_t>(new_mode) & ~current_umask();
  bool keep_owner = false;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
    keep_owner = true;
  }

  // Same folder as the target, because rename cannot cross file systems.
  std::string temp = common::join(folder, "." + common::base_name(target) + ".XXXXXX");
  Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Status::failure(os_error(folder, errno));

  const auto fail = [&](const std::string& where) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Status::failure(os_error(where, error));
  };
  if (!write_all(fd.get(), content)) return fail(target);
  if (::fchmod(fd.get(), mode) != 0) return fail(target);
  if (keep_owner && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Only root can give a file away; for everyone else the new file stays theirs.
    [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
    // Changing the owner can clear the set-user-ID and set-group-ID bits, so the mode is set
    // again.
    if (mode & 06000) ::fchmod(fd.get(), mode);
  }
  // Synced before the rename, so the name never points to data not yet on disk.
  if (::fsync(fd.get()) != 0) return fail(target);
  // Released first, so the destructor does not close the same number twice.
  if (::close(fd.release()) != 0) return fail(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(target);

  // Make the rename itself durable; a failure here no longer endangers either version.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Status read_file(const std::string& path, std::string& content) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Status::failure(os_error(path, errno));
  // Cleared only once the file is open; a later read error leaves the part read so far.
  content.clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(os_error(path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return {};
}

// Follows links, so a dangling one counts as missing, as does a path that stat cannot reach.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace store
