#pragma once
// The file-system steps the program takes, in one place: descriptors and temporary files
// that clean up after themselves, writing in full, links, and replacing a file whole.
// Failures come back as sentences naming the file and the cause.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace common {

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now: a delayed write error shows only here. A failure names `name`.
  Status close(const std::string& name);

 private:
  int fd_ = -1;
};

// A file created under a unique name, locked while it lives (so no other write takes it for
// what a killed one left), and removed again unless `keep` is called, so a failure at any step
// leaves nothing behind. It is removed from the folder it was made in, held open, whatever its
// path leads to by then.
class TempFile {
 public:
  TempFile(std::string path, UniqueFd fd, UniqueFd folder, std::string name)
      : path_(std::move(path)),
        fd_(std::move(fd)),
        folder_(std::move(folder)),
        name_(std::move(name)) {}
  ~TempFile() { remove(); }
  TempFile(TempFile&& other) noexcept = default;  // a moved-from one has no folder

  const std::string& path() const { return path_; }
  // The name within the folder it was made in.
  const std::string& name() const { return name_; }
  UniqueFd& fd() { return fd_; }
  // Removes it now, unless it was kept.
  void remove();
  // The file now lives on under another name (it was renamed): nothing to remove.
  void keep() { folder_ = UniqueFd(); }

 private:
  std::string path_;
  UniqueFd fd_;
  UniqueFd folder_;
  std::string name_;
};

// Creates a file in the folder open on `folder` (any descriptor of it, an O_PATH one too),
// named `prefix` and six random characters, never through a link and never one that was
// already there, with exactly `mode` whatever the umask; `folder_text` names it in messages.
Result<TempFile> create_temp_in(int folder, const std::string& folder_text,
                                const std::string& prefix, mode_t mode);

// The same in the folder at `folder`, after removing what killed writers left there under
// `prefix`.
Result<TempFile> create_temp(const std::string& folder, const std::string& prefix, mode_t mode);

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

// The absolute canonical form: symbolic links and ".." followed. Unlike realpath it does
// not fail where part of the path does not exist; such parts are kept as written.
std::string resolve_path(const std::string& path);

// The process's current folder; "/" when it cannot be had.
std::string current_folder();

// Fills a new file, open on `fd`, with its whole content; a failure names `name`.
using FileWriter = std::function<Status(int fd, const std::string& name)>;

struct ReplaceOptions {
  // A new file's permission bits exactly, whatever the umask; nothing: 0666 less the umask.
  std::optional<mode_t> mode_if_created;
  // A file of the program's own made anew each time (a backup): it gets `mode_if_created`
  // and nothing of the old file's, and is replaced whole whatever else shares it.
  bool fresh = false;
  // Where a rename would lose what the user relies on, this writes the file in place, given
  // its status as it was judged; without it such a file is refused.
  std::function<Status(const WriteTarget& target, const struct stat& seen)> in_place;
};

// The one way a file is replaced all or nothing, so that a kill or a power cut at any
// instant leaves the old content or the new:
// - links: the path is resolved as `resolve_for_write` resolves it, so a symbolic link on
//   the way that another user owns is never followed ("LINK: link owned by another user
//   (uid N)"); the user's own and root's are followed, and the link stays;
// - anything but a regular file is refused ("PATH: not a regular file"), and so is a file
//   without any write permission or one the user may not write, as an editor refuses it,
//   even for root;
// - `write` fills a temporary file beside the file (".NAME.stowly-" and six characters,
//   locked while it lives), which is synced, given the old file's owner, group, extended
//   attributes (ACLs among them) and mode, renamed over it, and the folder synced;
// - where a rename would lose something (more than one hard link, an owner or attribute
//   the new file cannot be given, a folder the user may not write) `in_place` writes it;
// - temporary files beside the file left by an earlier, killed write are removed first.
// Messages name the file at the end of a link at `path`. A failure leaves the file byte for
// byte as it was.
Status replace_file(const std::string& path, const FileWriter& write,
                    const ReplaceOptions& options = {});
// The same with the whole content at hand.
Status replace_file(const std::string& path, std::string_view content,
                    std::optional<mode_t> mode_if_created = std::nullopt);

// Flushes the file open on `fd` to disk, going on after interruptions.
Status sync(int fd, const std::string& name);

// Makes a rename or an unlink in the folder open on `folder` durable; `name` names it.
Status sync_folder(int folder, const std::string& name);
// The same for the folder at `path`.
Status sync_folder(const std::string& path);

// A file of ours in `folder`, opened without following a link, that no live process holds
// locked: the writer that made it was killed. The lock is kept until the descriptor goes.
UniqueFd abandoned(int folder, const std::string& name);

// A whole file's content; `status`, where given, gets the status of what was read, not of the
// path a moment before.
Result<std::string> read_file(const std::string& path, struct stat* status = nullptr);

// What `fd` holds from where it stands to its end. Past `limit` bytes: beyond_limit ("NAME:
// over 64 MiB"), told by a regular file's size before anything is read. Failures name `name`.
Result<std::string> read_all(int fd, const std::string& name, std::uint64_t limit = UINT64_MAX);

// Exists, following links (a dangling link does not exist).
bool exists(const std::string& path);

// Is a folder, following links; a broken link or an unreadable kind is not.
bool is_folder(const std::string& path);

// Both paths lead to one file now (same device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);

}  // namespace common
