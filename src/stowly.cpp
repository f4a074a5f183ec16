#include "stowly.h"

#include "common/paths.h"

Stowly::Stowly()
    : paths(store::config_paths_for(common::home_folder())),
      config_dir(common::join(common::home_folder(), ".config")) {
  migrate_if_needed();
  load_data();
}

void Stowly::migrate_if_needed() {
  if (auto message = store::migrate_if_needed(paths)) popup_message = std::move(message);
}

void Stowly::load_data() {
  store::SavedState state = store::load_data(paths);
  groups = std::move(state.groups);
  last_opened = std::move(state.last_opened);
  collapsed_groups = std::move(state.collapsed_groups);
  sort_mode = std::move(state.sort_mode);
  sort_order = std::move(state.sort_order);
  settings = std::move(state.settings);
}

store::SavedState Stowly::saved_state() const {
  return store::SavedState{groups, last_opened, collapsed_groups, sort_mode, sort_order, settings};
}

void Stowly::save_data() {
  if (const auto saved = store::save_data(paths, saved_state()); !saved) {
    popup_message = "save failed: " + saved.message();
  }
}
