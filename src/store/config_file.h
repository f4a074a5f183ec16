#pragma once
// config.json as one running program holds it: the saved fields, which version of the file
// they were read from or written as, and a change made under the lock so that two windows
// never lose each other's changes.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "store/config.h"

namespace store {

class ConfigFile {
 public:
  explicit ConfigFile(ConfigPaths paths);

  const ConfigPaths& paths() const { return paths_; }
  const SavedState& saved() const { return saved_; }

  // Copies the legacy file over when config.json is missing: the message to show when it
  // did; fails when it cannot do its job.
  common::Result<std::optional<std::string>> migrate() const;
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
