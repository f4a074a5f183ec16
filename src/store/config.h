#pragma once
// Where the configuration lives, its defaults, the one-time migration from the legacy
// file, and reading and writing config.json.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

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
  Groups groups = Groups({Group{std::string(UNGROUPED), {}}});
  std::optional<std::string> last_opened;
  std::set<std::string> collapsed_groups;
  std::string sort_mode = "name";
  std::string sort_order = "asc";
  json::Object settings = DEFAULT_SETTINGS.as_object();

  bool operator==(const SavedState&) const = default;
};

// Creates the configuration folder and copies the legacy file over when config.json is missing.
// Gives the message to show when it copied; fails when it cannot do its job.
common::Result<std::optional<std::string>> migrate_if_needed(const ConfigPaths& paths);

// Which config.json this process last read or wrote: a fingerprint of its content; nothing
// when there was no file.
using DiskVersion = std::optional<std::uint64_t>;

// The saved state from config.json, or the start values when there is no such file. A
// failure names the file and what is wrong with it.
common::Result<SavedState> load_data(const ConfigPaths& paths);

// Decodes a configuration document; a failure's message starts with `file_name`.
common::Result<SavedState> parse_config(std::string_view text, const std::string& file_name);

// The written form of the saved state.
std::string config_text(const SavedState& state);

// Writes the whole state to config.json, all or nothing, and gives the version written.
common::Result<DiskVersion> save_data(const ConfigPaths& paths, const SavedState& state);

// config.json as one running program holds it: the saved fields, which version of the file
// they were read from or written as, and a change made under the lock so that two windows
// never lose each other's changes.
class ConfigFile {
 public:
  explicit ConfigFile(ConfigPaths paths);

  const ConfigPaths& paths() const { return paths_; }
  const SavedState& saved() const& { return saved_; }
  SavedState saved() && { return std::move(saved_); }

  // Takes in config.json as it is now, or the start values when there is none. A failure
  // names the file and what is wrong with it, and leaves what is held as it was; what is on
  // disk then stays unknown, so the next change looks at it again.
  common::Status load();
  // Writes every saved field; a failure ("save failed: CAUSE") leaves the old file whole.
  common::Status save();

  struct Changed {
    common::Status said;   // a failure carries the sentence to show
    bool read_in = false;  // another window's change was taken in first
  };
  // Makes a change to the saved fields as config.json now holds them: another window's
  // changes are read in first, under a lock, so neither loses the other's. `edit` answers
  // whether it changed anything; a change is saved. While config.json does not load, changes
  // stay in memory and the file is left alone.
  Changed change(const std::function<bool(SavedState&)>& edit);

  // Remembers the file last opened in memory alone, for while config.json does not load: the
  // user's file is theirs to mend, and is never written over from here.
  void remember_last_opened(std::string path) { saved_.last_opened = std::move(path); }

 private:
  ConfigPaths paths_;
  SavedState saved_;
  DiskVersion disk_;  // config.json as last read or written here
};

}  // namespace store
