#pragma once
// The file-system steps the program takes, in one place: descriptors and temporary files
// that clean up after themselves, writing in full, links, and replacing a file whole.
// Failures come back as sentences naming the file and the cause.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace common {

// Symbolic links followed before giving up, as the kernel does (MAXSYMLINKS).
inline constexpr int MAX_LINK_HOPS = 40;

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now: a delayed write error shows only here. A failure names `name`.
  Status close(const std::string& name);

 private:
  void reset();
  int fd_ = -1;
};

// A file created under a unique name that is removed again unless `keep` is called, so a
// failure at any step leaves nothing behind. One made in a folder held open is removed
// from that folder, whatever its path leads to by then.
class TempFile {
 public:
  TempFile() = default;
  TempFile(std::string path, UniqueFd fd, UniqueFd folder = {}, std::string name = {})
      : path_(std::move(path)),
        fd_(std::move(fd)),
        folder_(std::move(folder)),
        name_(std::move(name)) {}
  ~TempFile() { remove(); }
  TempFile(TempFile&& other) noexcept
      : path_(std::exchange(other.path_, std::string())),
        fd_(std::move(other.fd_)),
        folder_(std::move(other.folder_)),
        name_(std::exchange(other.name_, std::string())) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, std::string());
      fd_ = std::move(other.fd_);
      folder_ = std::move(other.folder_);
      name_ = std::exchange(other.name_, std::string());
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // The name within the folder it was made in (for one made by `create_temp_in`).
  const std::string& name() const { return name_; }
  UniqueFd& fd() { return fd_; }
  // The file now lives on under another name (it was renamed): nothing to remove.
  void keep() {
    path_.clear();
    name_.clear();
  }

 private:
  void remove();
  std::string path_;
  UniqueFd fd_;
  UniqueFd folder_;
  std::string name_;
};

// Creates a file in `folder` from `pattern` (ending in XXXXXX), never through a link and
// never one that was already there, with exactly `mode` whatever the umask.
Result<TempFile> create_temp(const std::string& folder, const std::string& pattern, mode_t mode);

// Like `create_temp`, in the folder open on `folder` (any descriptor of it, an O_PATH one
// too), named `prefix` and six random characters; `folder_text` names it in messages.
Result<TempFile> create_temp_in(int folder, const std::string& folder_text,
                                const std::string& prefix, mode_t mode);

// Writes all of `data`, going on after interruptions: at `offset` without moving the file
// position when one is given, else where the file stands. A failure names `name`.
Status write_all(int fd, const std::string& name, const void* data, std::size_t size,
                 std::optional<off_t> offset = std::nullopt);

// The value of the extended attribute `name` of the file open on `fd`; nothing where it has
// none or it cannot be read.
std::optional<std::string> attribute(int fd, const std::string& name);

// The names in the folder open on `folder` (an O_PATH descriptor too), without "." and "..";
// what cannot be listed gives none.
std::vector<std::string> names_in(int folder);

// Creates `folder` and every missing folder above it, each with `mode`: exactly, whatever the
// umask, when one is given. An existing folder is no error.
Status make_folders(const std::string& folder, std::optional<mode_t> mode = std::nullopt);

// Where a write to a path lands, found one component at a time with every step held open,
// so what was judged is what gets written: a folder swapped for a link on the way, or a file
// swapped for one at the end, is never followed unchecked.
struct WriteTarget {
  UniqueFd folder;   // the folder that holds the file, open as a path only
  std::string name;  // the file's name in `folder`: not a symbolic link, or nothing there yet
  std::string path;  // the folder and name as text, links resolved, for messages
};

// Resolves `path` for writing. Every symbolic link on the way (a folder or the last part) is
// followed only when it belongs to the user running the program or to root: a link another
// user owns could lead the write into any file this user may change. Such a link fails with
// "LINK: link owned by another user (uid N)"; anything else that stops the walk (a missing
// folder, a loop of links) fails as the system says it, after `path`.
Result<WriteTarget> resolve_for_write(const std::string& path);

// The link check of `resolve_for_write` alone, for a path about to be read and perhaps
// written: fails only for a link another user owns; a missing file or folder passes.
Status check_links(const std::string& path);

// The target of the link at `path`, as the link holds it; nothing when it is not a link.
std::optional<std::string> read_link(const std::string& path);

// Follows symbolic links at `path` (not in its folders) to the name that holds the data;
// a dangling link gives the name it points to.
std::string link_target(const std::string& path);

// The absolute canonical form: symbolic links and ".." followed. Unlike realpath it does
// not fail where part of the path does not exist; such parts are kept as written.
std::string resolve_path(const std::string& path);

// The process's current folder; "/" when it cannot be had.
std::string current_folder();

// Replaces the file at `path` with `content` so that an interruption leaves either the old
// or the new file: a temporary file beside the target, flushed to disk, then renamed over
// it. A symbolic link at `path` stays and its target is replaced. The file keeps its
// permission bits (and its owner where that can be kept); a new one gets `new_file_mode`
// exactly, or 0666 less the umask. A file without any write permission, or one the user may
// not write, is refused as an editor refuses it, even for root.
Status replace_file(const std::string& path, std::string_view content,
                    std::optional<mode_t> new_file_mode = std::nullopt);

// A whole file's content.
Result<std::string> read_file(const std::string& path);

// Exists, following links (a dangling link does not exist).
bool exists(const std::string& path);

// Is a folder, following links; a broken link or an unreadable kind is not.
bool is_folder(const std::string& path);

// Both paths lead to one file now (same device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);

}  // namespace common
