// The command line: what each command does with the state.

#include <sys/stat.h>

#include "common/files.h"
#include "common/paths.h"
#include "dialogs/command.h"
#include "dialogs/confirm_ui.h"
#include "dialogs/diff_screen.h"
#include "dialogs/file_picker.h"
#include "safety/backup.h"
#include "safety/diff.h"
#include "store/group_ops.h"
#include "stowly.h"
#include "view/file_info.h"
#include "view/paging.h"

// Parses the typed line and hands the result to one operation. The command line closes before that
// operation runs, even when the text parsed to nothing, and a true result keeps the program going.
bool Stowly::handle_command(WINDOW* window) {
  const dialogs::ParsedCommand parsed = dialogs::parse_command(command_buffer);
  // Returns before the buffer and mode are reset, since false tells the caller to end the program.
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
      // With nothing opened yet, an empty path or a file that is gone, the command does nothing
      // and shows no message.
      if (last_opened && !last_opened->empty() && common::exists(*last_opened)) open_file(*last_opened);
      break;
    case Command::cd: {
      // Choosing a file makes its folder the start folder of the next picker.
      dialogs::FilePicker picker(config_dir);
      if (const auto chosen = picker.run(window, colors)) config_dir = common::folder_of(*chosen);
      break;
    }
    case Command::cd_reset:
      config_dir = default_picker_folder();
      break;
    case Command::sort:
      // A word that is not a sort mode leaves the current order alone and writes nothing.
      if (dialogs::is_sort_mode(parsed.argument)) {
        sort_mode = parsed.argument;
        save_and_rebuild();
      }
      break;
    case Command::reverse:
      // Anything other than "asc" flips to "asc", so an unexpected value from the configuration
      // file is replaced by a usable one on the first reverse.
      sort_order = sort_order == "asc" ? "desc" : "asc";
      save_and_rebuild();
      break;
    case Command::rollback:
      rollback_selected(window);
      break;
    case Command::diff:
      show_diff(window);
      break;
    // Quit has already returned above; it stands here so that the switch names it too.
    case Command::quit:
    case Command::none:
      break;
  }
  return true;
}

bool Stowly::confirm_popup(WINDOW* window, const std::string& question) {
  return dialogs::confirm(window, question, colors);
}

// Gives a copy of the path rather than a pointer to the row, so callers can keep using it after a
// rollback has reloaded the configuration and replaced the rows. Each empty result leaves its
// reason in popup_message, so callers just return.
std::optional<std::string> Stowly::selected_file() {
  const view::ViewRow* row = selected_row();
  if (row == nullptr) {
    popup_message = "nothing selected";
    return std::nullopt;
  }
  if (!row->is_file()) {
    popup_message = "select a file first";
    return std::nullopt;
  }
  return row->path;
}

void Stowly::rollback_selected(WINDOW* window) {
  if (const std::optional<std::string> path = selected_file()) ask_and_roll_back(window, *path);
}

void Stowly::ask_and_roll_back(WINDOW* window, const std::string& path) {
  if (confirm_popup(window, "rollback " + common::base_name(path) + "?")) {
    // Only the text of the result is used: rollback() words success and failure alike as a message
    // ready to show.
    popup_message = rollback(path).second;
  } else {
    popup_message = "rollback cancelled";
  }
}

// Works in stages: open the backup, read it, read the present file, compare, show. The first stage
// that fails sets popup_message and ends the command, so the diff screen opens only when there are
// differences to list.
void Stowly::show_diff(WINDOW* window) {
  const std::optional<std::string> path = selected_file();
  if (!path) return;
  common::Result<safety::OpenBackup> backup = safety::open_backup(*path);
  if (!backup) {
    // A missing backup is an ordinary answer, so its message appears without the "diff failed"
    // prefix, as rollback() also does.
    popup_message = backup.kind() == common::Failure::not_found ? backup.message()
                                                                 : "diff failed: " + backup.message();
    return;
  }
  common::Result<safety::BackupContent> before = safety::read_backup(*backup);
  if (!before) {
    popup_message = "diff failed: " + before.message();
    return;
  }
  // Words the errors of the two steps below, reading the present file and comparing, so that a
  // cancel or an oversized file reads the same from either.
  const auto refused = [&](const common::Error& error) {
    if (error.kind == common::Failure::cancelled) return std::string("diff cancelled");
    if (error.kind == common::Failure::beyond_limit) {
      return "diff failed: " + common::base_name(*path) + " is too large to show (over 64 MiB)";
    }
    return "diff failed: " + error.message;
  };
  common::Result<std::string> now = safety::read_compared_file(*path);
  if (!now) {
    popup_message = refused(now.error());
    return;
  }
  // Both texts are given away here and must not be read afterwards; only the backup's time is
  // still taken from `before`.
  common::Result<safety::Comparison> compared =
      safety::diff_contents(std::move(before->content), std::move(*now));
  if (!compared) {
    popup_message = refused(compared.error());
    return;
  }
  switch (compared->outcome) {
    case safety::Comparison::Outcome::equal:
      popup_message = "no changes since the backup";
      return;
    case safety::Comparison::Outcome::binary:
      popup_message = "binary files differ";
      return;
    case safety::Comparison::Outcome::too_different:
      popup_message = "the files differ too much to show";
      return;
    case safety::Comparison::Outcome::differ:
      break;
  }
  // The backup may carry no time of writing, and the screen then shows "unknown" in its place.
  const std::string written =
      before->written ? view::format_time(static_cast<std::time_t>(*before->written)) : "unknown";
  dialogs::DiffScreen screen(*path, written, compared->diff);
  // A rollback chosen on the diff screen still goes through the same question as the rollback
  // command.
  if (screen.run(window, colors) == dialogs::DiffScreen::Action::roll_back) {
    ask_and_roll_back(window, *path);
  }
}

// ---------------------------------------------------------------------------------------
// Group and file operations

void Stowly::add_config(WINDOW* window, const std::string& group) {
  // The picker starts in config_dir but a choice made here does not move it; only the cd commands
  // do that.
  dialogs::FilePicker picker(config_dir);
  const std::optional<std::string> chosen = picker.run(window, colors);
  if (!chosen) return;
  // A file that is already tracked changes nothing, so the save is skipped.
  if (store::add_path(groups, *chosen, group) == store::AddOutcome::already_tracked) {
    popup_message = "already tracked!";
    return;
  }
  save_and_rebuild();
}

void Stowly::remove_config() {
  // The row belongs to the list that save_and_rebuild() renews, so it must not be used after that
  // call.
  const view::ViewRow* row = selected_row();
  if (row == nullptr || !row->is_file()) return;
  if (!store::remove_path(groups, row->path, row->group)) return;
  save_and_rebuild();
  // Has to follow the rebuild, because it needs the new number of rows. The page is worked out
  // again only when the selection really moved.
  const long moved = view::selection_after_remove(selected, flat_view.size());
  if (moved != selected) {
    selected = moved;
    page = view::page_of(selected, items_per_page);
  }
}

void Stowly::add_group(const std::string& name) {
  // When the store turns the name down, nothing is written and the rows stay as they are.
  if (!store::add_group(groups, name)) return;
  save_and_rebuild();
}

void Stowly::remove_group(const std::string& name) {
  if (!store::remove_group(groups, name)) return;
  save_and_rebuild();
}

void Stowly::move_to_group(const std::string& name) {
  const view::ViewRow* row = selected_row();
  if (row == nullptr || !row->is_file()) return;
  // The row's own group is passed along as the place the file leaves; the state is then saved
  // whatever the move did.
  store::move_path(groups, row->path, row->group, name);
  save_and_rebuild();
}

void Stowly::toggle_group() {
  const view::ViewRow* row = selected_row();
  if (row == nullptr || !row->is_group()) return;
  // Folding is part of the saved state, so each toggle is also written to the configuration file.
  store::toggle_collapsed(collapsed_groups, row->group);
  save_and_rebuild();
}
