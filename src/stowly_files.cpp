// Backups, rollback and handing a file to the editor.

#include <cstdio>

#include "common/files.h"
#include "common/paths.h"
#include "common/signals.h"
#include "safety/backup.h"
#include "safety/editor.h"
#include "stowly.h"
#include "view/progress_ui.h"
#include "view/screen_ui.h"

namespace {

const char* doing(safety::Stage stage) {
  switch (stage) {
    case safety::Stage::backing_up: return "backing up";
    case safety::Stage::checking: return "checking";
    case safety::Stage::restoring: return "restoring";
    case safety::Stage::comparing: return "comparing";
  }
  return "";
}

// Long passes over a file show how far they are, and Esc stops those that may stop.
safety::Progress shown_on(view::ProgressShown& shown, const std::string& path) {
  return [&shown, name = common::base_name(path)](safety::Stage stage, std::uint64_t done,
                                                  std::uint64_t total) {
    return shown.report(doing(stage), name, done, total);
  };
}

}  // namespace

bool Stowly::save_backup(const std::string& path) {
  if (!safety::backups_enabled(settings)) return true;
  view::ProgressShown shown(window_, colors);
  const common::Status saved = safety::save_backup(path, "/tmp", shown_on(shown, path));
  // Otherwise best effort by design: a failure must never keep the user from editing.
  return saved || saved.kind() != common::Failure::cancelled;
}

std::pair<bool, std::string> Stowly::rollback(const std::string& path) {
  view::ProgressShown shown(window_, colors);
  const common::Status restored = safety::rollback(path, "/tmp", shown_on(shown, path));
  if (!restored) {
    switch (restored.kind()) {
      case common::Failure::not_found: return {false, restored.message()};
      case common::Failure::cancelled: return {false, "rollback cancelled"};
      default: return {false, "rollback failed: " + restored.message()};
    }
  }
  // Restoring our own configuration file changes what we hold in memory: take it back in,
  // or the next save would undo the restore.
  if (common::same_file(path, paths.CONFIG_FILE)) {
    if (std::optional<std::string> refused = reload_config()) return {true, std::move(*refused)};
  }
  return {true, "rolled back " + common::base_name(path) + "!"};
}

void Stowly::open_file(std::string path) {
  if (!save_backup(path)) {
    popup_message = "opening cancelled";
    return;
  }
  // A signal that stopped the backup ends the program here, before the editor starts.
  common::check_termination();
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
