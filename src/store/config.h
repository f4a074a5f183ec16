#pragma once
// Where the configuration lives, its defaults, the one-time migration from the legacy
// file, and reading and writing config.json.

#include <optional>
#include <set>
#include <string>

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

// The saved state from config.json, or the start values when there is no such file. A
// failure names the file and what is wrong with it.
common::Result<SavedState> load_data(const ConfigPaths& paths);

// Decodes a configuration document; a failure's message starts with `file_name`.
common::Result<SavedState> parse_config(std::string_view text, const std::string& file_name);

// The written form of the saved state.
std::string config_text(const SavedState& state);

// Writes the whole state to config.json, all or nothing.
common::Status save_data(const ConfigPaths& paths, const SavedState& state);

}  // namespace store
