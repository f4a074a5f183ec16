#pragma once
// The application object: it owns every piece of state and glues the logic together.

#include <optional>
#include <set>
#include <string>

#include "store/config.h"

class Stowly {
 public:
  // Start values, then migration and loading; throws common::StartupError.
  Stowly();

  void migrate_if_needed();
  void load_data();
  // Writes every saved field; a failure leaves the old file whole and sets popup_message.
  void save_data();

  const store::ConfigPaths paths;

  store::Groups groups = store::SavedState::start_groups();
  long selected = 0;
  long page = 0;
  long items_per_page = 10;
  bool command_mode = false;
  bool search_mode = false;
  std::string command_buffer;
  std::string search_buffer;
  std::optional<std::string> last_opened;
  std::string config_dir;
  std::set<std::string> collapsed_groups;
  std::string sort_mode = "name";
  std::string sort_order = "asc";
  store::json::Object settings = store::DEFAULT_SETTINGS.as_object();
  std::optional<std::string> popup_message;

 private:
  store::SavedState saved_state() const;
};
