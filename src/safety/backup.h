#pragma once
// Gzip backups of tracked files in /tmp, and restoring a file from its backup.

#include <string>
#include <string_view>

#include "common/result.h"
#include "store/json.h"

namespace safety {

// "<dir>/<base name>.confbak": the path depends on the base name alone.
std::string backup_path_for(std::string_view path, std::string_view dir = "/tmp");

// The "rollback" setting: off only for false, null, 0, "", [] and {}; a missing key is on.
bool backups_enabled(const store::json::Object& settings);

// Writes the backup of `path` as one gzip member. The earlier backup is replaced only once
// the new one is complete; a link or anything not the user's own at the backup path is
// never written through.
common::Status save_backup(const std::string& path, const std::string& dir = "/tmp");

struct RollbackResult {
  bool ok = false;
  std::string message;
};

// Restores `path` from its backup in place, after the whole backup has been verified, so a
// damaged backup leaves the file untouched.
RollbackResult rollback(const std::string& path, const std::string& dir = "/tmp");

}  // namespace safety
