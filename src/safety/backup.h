#pragma once
// Gzip backups of tracked files in /tmp, and restoring a file from its backup.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"
#include "safety/progress.h"
#include "safety/write_back.h"
#include "store/json.h"

namespace safety {

// The extended attributes in which a backup records the tracked path it was made from, and
// that file's permission bits (in octal, as "0600").
inline constexpr const char* SOURCE_ATTRIBUTE = "user.stowly.source";
inline constexpr const char* MODE_ATTRIBUTE = "user.stowly.mode";

inline constexpr const char* NO_BACKUP = "no backup found in /tmp";

// "<dir>/<base name>.confbak": the path depends on the base name alone.
std::string backup_path_for(std::string_view path, std::string_view dir = "/tmp");

// The "rollback" setting: off only for false, null, 0, "", [] and {}; a missing key is on.
bool backups_enabled(const store::json::Object& settings);

// The end of a backup's last gzip member: the CRC-32 and size (modulo 2^32) of its content.
struct BackupTrailer {
  std::uint32_t crc32 = 0;
  std::uint32_t size = 0;
  bool operator==(const BackupTrailer&) const = default;
};

// Writes the backup of `path` as one gzip member that records `path` in SOURCE_ATTRIBUTE and
// its mode in MODE_ATTRIBUTE where the file system keeps user attributes, and gives its
// trailer. The earlier backup is replaced only once the new one is complete; a link or
// anything not the user's own at the backup path is never written through.
common::Result<BackupTrailer> save_backup(const std::string& path, const std::string& dir = "/tmp",
                                          const Progress& progress = {});

// The backup of a tracked file, open for reading from its start.
struct OpenBackup {
  std::string path;
  common::UniqueFd fd;
  struct stat info {};
  off_t start = 0;  // where the gzip data begins: a journal entry keeps it after its text
};

// Where a backup that carries no source attribute (a /tmp that keeps no user attributes) may
// still be known from: the tracked file recorded for a backup with this path and trailer.
using SourceLookup =
    std::function<std::optional<std::string>(const std::string& backup, const BackupTrailer&)>;

// Finds and opens the backup of `path`: nothing there, a link or another user's file is
// not_found (NO_BACKUP); a backup that records another file as its source, unless both
// paths lead to the same file now, fails with "<backup> is the backup of <source>". Without
// the attribute, `lookup` (when given) names the source instead.
common::Result<OpenBackup> open_backup(const std::string& path, const std::string& dir = "/tmp",
                                       const SourceLookup& lookup = {});

// A backup as the list tells of it, without reading its content.
struct BackupSeen {
  std::int64_t written = 0;      // seconds since 1970, when the backup file was written
  bool of_another_file = false;  // open_backup would refuse it as another file's backup
};

// The backup of `path` as open_backup finds it, guard aside; nothing where it finds none or
// cannot open it.
std::optional<BackupSeen> look_at_backup(const std::string& path, const std::string& dir = "/tmp",
                                         const SourceLookup& lookup = {});

// A backup's whole content, checked, and the time its first member says it was written.
struct BackupContent {
  std::string content;
  std::optional<std::uint32_t> written;  // seconds since 1970 (the gzip header's MTIME)
};

// Reads an open backup from its start: damage fails, its message after the backup's path.
// Content beyond `limit` bytes fails with the kind beyond_limit ("BACKUP: content over 64
// MiB") as soon as it is inflated, so memory never holds more than the limit and a little.
// `progress` hears the stage `comparing` and may cancel; a termination signal stops it.
common::Result<BackupContent> read_backup(OpenBackup& backup, std::uint64_t limit,
                                          const Progress& progress = {});

// The backup of `path`, checked whole so that a damaged one leaves the file untouched, ready
// to be written back: its content, the mode it recorded for a file that is gone, and the
// journal an in-place write of it keeps (its folder left to the caller). Failures: not_found
// (NO_BACKUP); cancelled (the check was stopped); failed, with the cause ("BACKUP is the
// backup of SOURCE", "PATH: is its own backup", ...).
struct CheckedBackup {
  ReopenedContent content;
  std::optional<mode_t> mode;
  std::optional<Journal> journal;  // its `backup` is open as long as `content` lives
};
common::Result<CheckedBackup> check_backup(const std::string& path, const std::string& dir,
                                           const Progress& progress, const SourceLookup& lookup);

// Restores `path` from its checked backup through `write_back`, journaled in `journal_folder`
// when one is given; fails as check_backup and write_back do.
common::Status rollback(const std::string& path, const std::string& dir = "/tmp",
                        const Progress& progress = {}, const SourceLookup& lookup = {},
                        const std::string& journal_folder = {});

// The content of the backup that a journal entry keeps (its file open on `kept`, standing where
// the backup's bytes begin; `name` names it), for finishing a write that was interrupted: its
// trailer must be the one `source` recorded, and it is checked whole before it is handed on.
common::Result<ReopenedContent> reopen_backup(int kept, const std::string& name,
                                              const ContentSource& source);

}  // namespace safety
