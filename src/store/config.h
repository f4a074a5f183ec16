#pragma once
// Where the configuration lives, its defaults, the one-time migration from the legacy
// file, and reading and writing config.json.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "common/files.h"
#include "common/result.h"
#include "store/groups.h"
#include "store/json.h"

namespace store {

// The three fixed paths, worked out once from the home folder.
struct ConfigPaths {
  std::string config_folder;  // ~/.config/stowly
  std::string config_file;    // ~/.config/stowly/config.json
  std::string tracked_file;   // ~/.config/stowly/tracked.json, the legacy file
};

ConfigPaths config_paths_for(const std::string& home);

// {"rollback": true, "colors": {"bg", "fg", "highlight", "group", "border"}}.
extern const json::Value DEFAULT_SETTINGS;

// Every saved field of the application, with its start value.
struct SavedState {
  Groups groups = start_groups();
  std::optional<std::string> last_opened;
  std::set<std::string> collapsed_groups;
  std::string sort_mode = "name";
  std::string sort_order = "asc";
  json::Object settings = DEFAULT_SETTINGS.as_object();

  static Groups start_groups();
  bool operator==(const SavedState&) const = default;
};

inline constexpr const char* MIGRATED_MESSAGE = "migrated tracked.json \xE2\x86\x92 config.json!";

// Creates the configuration folder and copies the legacy file over when config.json is missing.
// Gives the message to show when it copied; fails when it cannot do its job.
common::Result<std::optional<std::string>> migrate_if_needed(const ConfigPaths& paths);

// Which config.json this process last read or wrote: its status, and a fingerprint of its
// content for when the status alone cannot tell.
struct DiskVersion {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  time_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  std::uint64_t content = 0;
  bool operator==(const DiskVersion&) const = default;
};

struct LoadedConfig {
  SavedState state;
  DiskVersion version;  // not present when there was no file
};

// The saved state from config.json, or the start values when there is no such file, with
// the version read. A failure names the file and what is wrong with it.
common::Result<LoadedConfig> load_config(const ConfigPaths& paths);

// The same, without the version.
common::Result<SavedState> load_data(const ConfigPaths& paths);

// Whether config.json now holds something other than `known`, written by another process or
// by hand. A file that is gone counts as unchanged.
bool changed_since(const ConfigPaths& paths, const DiskVersion& known);

// Saves from two processes never interleave: each holds this, an advisory lock on the
// configuration folder, from reading what is on disk to writing its change. Where the lock
// cannot be had the save goes on without it.
class ConfigLock {
 public:
  explicit ConfigLock(const ConfigPaths& paths);
  bool held() const { return static_cast<bool>(folder_); }

 private:
  common::UniqueFd folder_;  // closing it releases the lock
};

// Decodes a configuration document; a failure's message starts with `file_name`.
common::Result<SavedState> parse_config(std::string_view text, const std::string& file_name);

// The written form of the saved state.
std::string config_text(const SavedState& state);

// Writes the whole state to config.json, all or nothing, and gives the version written.
common::Result<DiskVersion> save_data(const ConfigPaths& paths, const SavedState& state);

}  // namespace store
