// The command line, the group and file operations, backups and the editor launch.

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "common/files.h"
#include "common/paths.h"
#include "common/signals.h"
#include "dialogs/command.h"
#include "dialogs/file_picker.h"
#include "safety/backup.h"
#include "safety/editor.h"
#include "common/files.h"
#include "store/group_ops.h"
#include "stowly.h"
#include "view/draw_ui.h"
#include "view/layout.h"

namespace {

struct WindowDeleter {
  void operator()(WINDOW* window) const { delwin(window); }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Command line

bool Stowly::handle_command(WINDOW* window) {
  const dialogs::ParsedCommand parsed = dialogs::parse_command(command_buffer);
  if (parsed.command == dialogs::Command::quit) return false;
  command_buffer.clear();
  command_mode = false;

  using dialogs::Command;
  switch (parsed.command) {
    case Command::add_config:
      add_config(window, std::string(store::UNGROUPED));
      break;
    case Command::add_config_to_group:
      add_config(window, parsed.argument);
      break;
    case Command::remove_config:
      remove_config();
      break;
    case Command::add_group:
      add_group(parsed.argument);
      break;
    case Command::remove_group:
      remove_group(parsed.argument);
      break;
    case Command::move_to_group:
      move_to_group(parsed.argument);
      break;
    case Command::open_last:
      if (last_opened && !last_opened->empty() && common::exists(*last_opened)) open_file(*last_opened);
      break;
    case Command::cd: {
      // Choosing a file makes its folder the start folder of the next picker.
      dialogs::FilePicker picker(config_dir, colors);
      if (const auto chosen = picker.run(window)) config_dir = common::folder_of(*chosen);
      break;
    }
    case Command::cd_reset:
      config_dir = home_config_dir();
      break;
    case Command::sort:
      if (dialogs::is_sort_mode(parsed.argument)) {
        sort_mode = parsed.argument;
        save_and_rebuild();
      }
      break;
    case Command::reverse:
      sort_order = sort_order == "asc" ? "desc" : "asc";
      save_and_rebuild();
      break;
    case Command::rollback:
      rollback_selected(window);
      break;
    case Command::quit:
    case Command::none:
      break;
  }
  return true;
}

void Stowly::rollback_selected(WINDOW* window) {
  const view::ViewRow* row = selected_row();
  if (row == nullptr) {
    popup_message = "nothing selected";
    return;
  }
  if (row->kind != view::ViewRow::Kind::file) {
    popup_message = "select a file first";
    return;
  }
  const std::string path = row->path;
  if (confirm_popup(window, "rollback " + common::base_name(path) + "?")) {
    popup_message = rollback(path).second;
  } else {
    popup_message = "rollback cancelled";
  }
}

bool Stowly::confirm_popup(WINDOW* window, const std::string& question) {
  int height = 0;
  int width = 0;
  getmaxyx(window, height, width);
  const view::PopupBox area = view::confirm_box(height, width);
  std::unique_ptr<WINDOW, WindowDeleter> popup(
      newwin(area.height, area.width, area.top, area.left));
  if (popup) {
    box(popup.get(), 0, 0);
    view::put(popup.get(),
              {1, 2, view::confirm_question_text(question, area.width), view::Role::normal},
              colors);
    view::put(popup.get(), {3, 2, view::confirm_hint_text(area.width), view::Role::group},
              colors);
    wrefresh(popup.get());
  }
  while (true) {
    common::check_termination();
    const int key = wgetch(window);
    if (key == 'y') return true;
    if (key == 'n' || key == 'q' || key == ESCAPE_KEY) return false;
  }
}

// ---------------------------------------------------------------------------------------
// Group and file operations

void Stowly::add_config(WINDOW* window, const std::string& group) {
  dialogs::FilePicker picker(config_dir, colors);
  const std::optional<std::string> chosen = picker.run(window);
  if (!chosen) return;
  if (store::add_path(groups, *chosen, group) == store::AddOutcome::already_tracked) {
    popup_message = "already tracked!";
    return;
  }
  save_and_rebuild();
}

void Stowly::remove_config() {
  const view::ViewRow* row = selected_row();
  if (row == nullptr || row->kind != view::ViewRow::Kind::file) return;
  if (!store::remove_path(groups, row->path, row->group)) return;
  save_and_rebuild();
  const long moved = store::selection_after_remove(selected, flat_view.size());
  if (moved != selected) {
    selected = moved;
    page = store::page_of(selected, items_per_page);
  }
}

void Stowly::save_and_rebuild() {
  save_data();
  rebuild_flat_view();
}

void Stowly::add_group(const std::string& name) {
  if (!store::add_group(groups, name)) return;
  save_and_rebuild();
}

void Stowly::remove_group(const std::string& name) {
  if (!store::remove_group(groups, name)) return;
  save_and_rebuild();
}

void Stowly::move_to_group(const std::string& name) {
  const view::ViewRow* row = selected_row();
  if (row == nullptr || row->kind != view::ViewRow::Kind::file) return;
  store::move_path(groups, row->path, row->group, name);
  save_and_rebuild();
}

void Stowly::toggle_group() {
  const view::ViewRow* row = selected_row();
  if (row == nullptr || row->kind != view::ViewRow::Kind::group) return;
  store::toggle_collapsed(collapsed_groups, row->group);
  save_and_rebuild();
}

// ---------------------------------------------------------------------------------------
// Backups and the editor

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

  endwin();
  const safety::EditorRun run = safety::run_editor(editor, path);
  if (run.outcome != safety::EditorRun::Outcome::ran) {
    std::fputs(safety::failure_prompt(run, editor).c_str(), stdout);
    std::fflush(stdout);
    // An interrupt at the prompt ends the program, after screen mode is back and torn down.
    while (!safety::wait_for_line() && common::termination_signal() == 0) {
    }
  }
  doupdate();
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

std::optional<std::string> Stowly::reload_config() {
  try {
    adopt(store::load_data(paths));
  } catch (const common::StartupError& error) {
    return std::string("config.json not reloaded: ") + error.what();
  }
  rebuild_flat_view();
  return std::nullopt;
}
