// Backups, rollback and handing a file to the editor.

#include <cstdio>

#include "common/files.h"
#include "common/signals.h"
#include "safety/backup.h"
#include "safety/editor.h"
#include "stowly.h"
#include "view/screen_ui.h"

void Stowly::save_backup(const std::string& path) {
  if (!safety::backups_enabled(settings)) return;
  // Backups are best effort by design: a failure must never keep the user from editing.
  [[maybe_unused]] const common::Status ignored = safety::save_backup(path);
}

std::pair<bool, std::string> Stowly::rollback(const std::string& path) {
  const common::Result<std::string> restored = safety::rollback(path);
  if (!restored) return {false, restored.message()};
  // Restoring our own configuration file changes what we hold in memory: take it back in,
  // or the next save would undo the restore.
  if (common::same_file(path, paths.CONFIG_FILE)) {
    if (std::optional<std::string> refused = reload_config()) return {true, std::move(*refused)};
  }
  return {true, *restored};
}

void Stowly::open_file(std::string path) {
  save_backup(path);
  const std::string editor = safety::editor_name();
  const bool editing_config = common::same_file(path, paths.CONFIG_FILE);
  {
    const view::ScreenSession::Suspended editing;
    const common::Status run = safety::run_editor(editor, path);
    if (!run) {
      std::fputs(safety::failure_prompt(run, editor).c_str(), stdout);
      std::fflush(stdout);
      // An interrupt at the prompt ends the program, after screen mode is back and torn down.
      while (!safety::wait_for_line() && common::termination_signal() == 0) {
      }
    }
  }
  common::check_termination();

  // The user edited the very file we would otherwise overwrite from memory: take their
  // version, or leave it exactly as they left it when it no longer loads.
  if (editing_config) {
    if (std::optional<std::string> refused = reload_config()) {
      popup_message = std::move(refused);
      last_opened = std::move(path);
      return;
    }
  }
  last_opened = std::move(path);
  save_data();
}
