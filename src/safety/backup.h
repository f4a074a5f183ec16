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
#include "store/json.h"

namespace safety {

// The extended attribute in which a backup records the tracked path it was made from.
inline constexpr const char* SOURCE_ATTRIBUTE = "user.stowly.source";

inline constexpr const char* NO_BACKUP = "no backup found in /tmp";

// "<dir>/<base name>.confbak": the path depends on the base name alone.
std::string backup_path_for(std::string_view path, std::string_view dir = "/tmp");

// The "rollback" setting: off only for false, null, 0, "", [] and {}; a missing key is on.
bool backups_enabled(const store::json::Object& settings);

// Writes the backup of `path` as one gzip member that records `path` in SOURCE_ATTRIBUTE
// where the file system keeps user attributes. The earlier backup is replaced only once the
// new one is complete; a link or anything not the user's own at the backup path is never
// written through.
common::Status save_backup(const std::string& path, const std::string& dir = "/tmp",
                           const Progress& progress = {});

// The backup of a tracked file, open for reading from its start.
struct OpenBackup {
  std::string path;
  common::UniqueFd fd;
  struct stat info {};
};

// Finds and opens the backup of `path`: nothing there, a link or another user's file is
// not_found (NO_BACKUP); a backup that records another file as its source, unless both
// paths lead to the same file now, fails with "<backup> is the backup of <source>".
common::Result<OpenBackup> open_backup(const std::string& path, const std::string& dir = "/tmp");

// A backup's whole content, checked, and the time its first member says it was written.
struct BackupContent {
  std::string content;
  std::optional<std::uint32_t> written;  // seconds since 1970 (the gzip header's MTIME)
};

// Reads an open backup from its start: damage fails, its message after the backup's path.
common::Result<BackupContent> read_backup(OpenBackup& backup);

// Restores `path` from its backup in place: "rolled back <base name>!". The whole backup is
// checked first and the room for its content made sure of, so a damaged backup, or one that
// does not fit, leaves the file untouched. Failures are not_found (NO_BACKUP), cancelled
// ("rollback cancelled", nothing written) or failed ("rollback failed: " and the cause).
common::Result<std::string> rollback(const std::string& path, const std::string& dir = "/tmp",
                                     const Progress& progress = {});

}  // namespace safety
