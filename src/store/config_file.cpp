#include "store/config_file.h"

#include <utility>

namespace store {

ConfigFile::ConfigFile(ConfigPaths paths) : paths_(std::move(paths)) {}

common::Result<std::optional<std::string>> ConfigFile::migrate() const {
  return migrate_if_needed(paths_);
}

common::Status ConfigFile::load() {
  common::Result<LoadedConfig> loaded = load_config(paths_);
  if (!loaded) return loaded.error();
  saved_ = std::move(loaded->state);
  disk_ = loaded->version;
  return {};
}

common::Status ConfigFile::save() {
  common::Result<DiskVersion> written = save_data(paths_, saved_);
  if (!written) return common::Status::failure("save failed: " + written.message());
  disk_ = *written;
  return {};
}

ConfigFile::Changed ConfigFile::change(const std::function<bool(SavedState&)>& edit) {
  // Made first so that a folder removed meanwhile can still be locked. One that cannot be
  // made leaves the change unlocked, and its save, which makes it again, says why it failed:
  // that is the failure to show, so this one is passed over.
  (void)common::make_folders(paths_.config_folder);
  const ConfigLock lock(paths_);
  Changed changed;
  if (changed_since(paths_, disk_)) {
    if (const common::Status loaded = load(); !loaded) {
      // Never written over: it holds an edit of the user's that they can still mend.
      edit(saved_);
      changed.said =
          common::Status::failure("config.json not saved: it does not load: " + loaded.message());
      return changed;
    }
    changed.read_in = true;
  }
  if (edit(saved_)) changed.said = save();
  return changed;
}

}  // namespace store
