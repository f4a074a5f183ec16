#pragma once
// The store of every version of every tracked file: a bare git repository written in-process
// with libgit2, with no index and no working tree. Each commit on the store's branch records
// one path; its tree holds the latest version of every path recorded so far, at the path's
// absolute form without the leading "/". The branch moves by compare-and-swap, and writes
// and packing take the store's lock, so processes recording at once lose nothing; the
// branch's log is kept, so a listing can step over a damaged commit. A damaged repository is
// reported, never repaired, rewritten or deleted. A version is recorded in store.cpp, read
// in store_read.cpp; the side files beside it are store_side_files.cpp's, the lock lock.cpp's.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "history/git.h"
#include "history/lock.h"
#include "history/message.h"
#include "safety/progress.h"

namespace history {

// Content larger than this is not recorded (beyond_limit), nor read back.
inline constexpr std::uint64_t MAX_CONTENT = std::uint64_t{64} << 20;

// "$XDG_STATE_HOME/stowly/history.git", or "HOME/.local/state/stowly/history.git" when
// XDG_STATE_HOME is unset, empty or not absolute.
std::string store_path(const std::string& home);

// The branch a new store of this machine gets: "refs/heads/" and the host name, each
// character a ref name cannot hold replaced by "-"; "refs/heads/localhost" when nothing
// usable is left.
std::string host_branch();

// Where a tracked file's versions sit in the tree: "/home/ana/.ssh/config" ->
// "home/ana/.ssh/config" (empty components dropped). Nothing for a path git cannot hold
// (a "." or ".." component, a ".git" one, or no component at all).
std::optional<std::string> tree_path(std::string_view path);

enum class Outcome {
  recorded,   // a new version
  unchanged,  // equal to the path's latest version: nothing written
};

// One version of a path, as the listing gives it.
struct Version {
  std::string commit;     // the commit's id, 40 hex digits
  std::int64_t time = 0;  // seconds since 1970, the time of the event; out of range if unknown
  Event event = Event::added;
  std::uint64_t size = 0;
  std::uint64_t added = 0;    // lines, against the version before (all lines for the first)
  std::uint64_t removed = 0;  // lines, against the version before
  bool binary = false;        // no line counts then
  bool counted = true;        // added, removed and binary are known; else still to be counted
  std::string host = {};      // the machine that recorded it
  std::string path = {};      // the path it was recorded at, on that machine
  std::string from = {};      // for a version restored from another machine: that machine
};

// What a version changed: the content it recorded, and the path's content in the commit
// before it (empty where that commit held none).
struct Change {
  std::string before;
  std::string after;
};

// The start of the message of a record that a lock file stops: "history not recorded:
// refs/heads/HOST.lock is in the way, left 3 days ago".
inline constexpr std::string_view NOT_RECORDED = "history not recorded: ";

// What the history holds of one path on this machine's branch.
struct PathSummary {
  std::size_t versions = 0;
  std::int64_t newest_time = 0;  // seconds since 1970, of the newest version
  std::string newest_commit;     // its commit's id; empty when there are no versions
};

// Every path's summary up to the branch's tip `tip`. They are kept in the store
// ("stowly-summaries": the branch and the tip, then one record a path, every field ended by
// a NUL, since a path may hold any byte but that one), so a new window reads a long
// history's counts from one small file instead of walking it.
struct Summed {
  git_oid tip{};
  std::unordered_map<std::string, PathSummary> paths;
};

// The summaries kept for `branch` in the store at `store`; nothing when there are none, or
// when the file is not what keep_summaries writes.
std::optional<Summed> read_summaries(const std::string& store, const std::string& branch);

// Keeps `summed` for `branch`. A store that cannot be written keeps none: they are only ever
// a shortcut past a walk.
void keep_summaries(const std::string& store, const std::string& branch, const Summed& summed);

// Which tracked file each /tmp backup belongs to, kept in a small file inside the store.
// Paths are byte strings of any kind, so each is written with its length: "CRC32 SIZE
// BACKUP-LENGTH SOURCE-LENGTH BACKUPSOURCE\n", the CRC-32 in 8 hex digits.
struct BackupEntry {
  std::string backup;
  std::string source;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
};

std::string encode_backup_entries(const std::vector<BackupEntry>& entries);

// Nothing when the text is not what encode_backup_entries writes.
std::optional<std::vector<BackupEntry>> decode_backup_entries(std::string_view text);

class Store {
 public:
  // Opens nothing yet: the repository is read when first needed and created by the first
  // write. `branch` is the full ref name; empty for the one the store's settings name (see
  // branch()). `home`, the user's home folder, goes with every version recorded, so other
  // machines can match their files by where they sit in the home.
  explicit Store(std::string path, std::string branch = {}, std::string home = {})
      : path_(std::move(path)), branch_(std::move(branch)), home_(std::move(home)) {}

  const std::string& path() const { return path_; }
  // The branch chosen when the store was made, whatever the host is called now: in a store
  // made before that was kept, the branch of this host's name, else its only branch; in a
  // new store, host_branch(). The first write keeps it in the store's settings.
  const std::string& branch() const;
  // The lock file of git's that stops the branch from moving, if there is one.
  std::optional<LockInTheWay> lock_in_the_way() const;
  // Removes the lock file `name` (a LockInTheWay's), when it is a regular file: only on the
  // user's word, since the program that made it may still hold it.
  common::Status remove_lock(const std::string& name);
  // Gives the branch the full ref name `to`, its log and the store's settings with it, so
  // that every later record goes there. Only with the store's lock held.
  common::Status rename_branch(const std::string& to);

  // Records `content` as the version of the tracked file `file` (an absolute path), with the
  // event's time `when` (now by default); creates the store on the first record. Equal to
  // the path's latest version: unchanged. Over MAX_CONTENT: beyond_limit. A record writes a
  // blob, its trees and a commit, each synced before the branch names it, and leaves
  // packing to pack(). `progress` hears Stage::waiting (the seconds waited) while another
  // process holds the store, and Stage::recording while the content is written; false from
  // it cancels the record, which then keeps nothing. A lock file of another program's in
  // the way (a git the user runs) is waited for while it is a few minutes old and `progress`
  // hears (Stage::waiting_for_lock); an older one fails with NOT_RECORDED and stays until
  // the user has it removed. `from` names the machine a restored content came from.
  common::Result<Outcome> record(const std::string& file, std::string_view content, Event event,
                                 std::optional<std::time_t> when = std::nullopt,
                                 const safety::Progress& progress = {},
                                 const std::string& from = {});
  // The same with the content read from `fd` (from its current position to its end).
  common::Result<Outcome> record_from(const std::string& file, int fd, Event event,
                                      std::optional<std::time_t> when = std::nullopt,
                                      const safety::Progress& progress = {},
                                      const std::string& from = {});

  // The versions of `file`, newest first, to `visit` until it returns false. Reads commits
  // along the branch's first parents only: no tree, blob or diff. Commits that do not carry
  // the store's message form are passed over. No store or no branch: not_found. A commit on
  // the way that cannot be read (a damaged pack) hides only itself: the walk goes on from
  // the tip the branch had before it, and `unreadable` (when given) receives the cause.
  common::Status for_each_version(const std::string& file,
                                  const std::function<bool(const Version&)>& visit,
                                  std::string* unreadable = nullptr);
  // All of them, newest first (an empty list when the path has none).
  common::Result<std::vector<Version>> versions(const std::string& file,
                                                std::string* unreadable = nullptr);

  // How many versions of `file` this machine's branch holds, and its newest, for the row
  // under the cursor. One walk of the branch sums up every path; the sums are kept until the
  // branch's tip moves, and then only the commits past the old tip are read. No store or no
  // branch: not_found.
  common::Result<PathSummary> summary(const std::string& file);

  // The versions on the branch `ref` (any full ref name, another machine's too) whose
  // summary `matches`, like for_each_version, each with `host` as its machine; a commit that
  // cannot be read ends the walk.
  common::Status for_each_version_on(const std::string& ref, const std::string& host,
                                     const std::function<bool(const Summary&)>& matches,
                                     const std::function<bool(const Version&)>& visit,
                                     std::string* unreadable = nullptr);
  // The references whose names start with `prefix`, by name, with the commit each names (hex
  // id). No store: none.
  common::Result<std::map<std::string, std::string>> references(const std::string& prefix);

  // The content of `file` as the commit `commit` (hex id) recorded it. Only a regular file's
  // entry holds a version: a folder, symlink or submodule there is none (not_found).
  common::Result<std::string> read(const std::string& commit, const std::string& file);
  // Its size, read from the object's header alone.
  common::Result<std::uint64_t> size_of(const std::string& commit, const std::string& file);
  // The content the commit `commit` recorded, at the path its own message names, wherever
  // and on whichever machine that was.
  common::Result<std::string> read_recorded(const std::string& commit);
  // What the commit `commit` changed in `file`, for counting its lines.
  common::Result<Change> read_change(const std::string& commit, const std::string& file);
  // Keeps the line figures counted for `commit`, so later listings show them at once. Best
  // effort: a cache beside the history, one line appended by one write.
  void keep_figures(const std::string& commit, const LineFigures& figures);

  // Remembers that the /tmp backup at `backup` holds `source`, with its CRC-32 and size,
  // replacing what was remembered for `backup`. Creates the store like a record.
  common::Status note_backup(const std::string& backup, const std::string& source,
                             std::uint32_t crc32, std::uint64_t size);
  // The source remembered for `backup` when its CRC-32 and size match; not_found otherwise.
  common::Result<std::string> backup_source(const std::string& backup, std::uint32_t crc32,
                                            std::uint64_t size);

  // Gathers the loose objects into a pack and rolls packs up, so the store stays small and
  // quick to read. `whole`: every loose object, and packs rolled up however large, which may
  // take seconds on a large store. Otherwise only once loose objects pile up, and only small
  // packs: a pause of a fraction of a second, for after an edit. No store: nothing to pack.
  common::Status pack(bool whole = true);

 private:
  static common::Status check_folder(const std::string& store);
  static common::Result<git::Repository> open_repository(const std::string& store);
  common::Status open_to_read();
  common::Result<StoreLock> open_for_writing(const safety::Progress& progress = {},
                                             bool create = true);
  common::Result<git::Commit> commit_at(const git_oid& id,
                                        const std::vector<git_oid>* loose = nullptr);
  common::Result<git::Commit> commit_named(const std::string& commit);
  common::Result<std::optional<git_oid>> blob_at(const git_oid& root, const std::string& file);
  common::Result<git_oid> blob_of(const std::string& commit, const std::string& file);
  common::Result<git_oid> tip_of(const std::string& ref);
  common::Status walk(const std::string& ref, const git_oid& tip, bool recover,
                      const std::function<bool(const git_oid&, const git_commit*)>& visit,
                      std::string* unreadable);
  common::Status list(const std::string& ref, bool recover, const std::string& host,
                      const std::string& subject_end,
                      const std::function<bool(const Summary&)>& matches,
                      const std::function<bool(const Version&)>& visit, std::string* unreadable);
  std::unordered_map<std::string, LineFigures> kept_figures() const;

  std::string path_;
  mutable std::string branch_;  // empty until first needed
  std::string home_;
  git::Repository repo_;          // open once first needed
  std::optional<Summed> summed_;  // the branch summed up to a tip, once read or walked
};

}  // namespace history
