/*
 * Runs the terminal list of files: construction loads the saved state, then a loop draws a frame,
 * waits for a key and passes it to one handler chosen by the current mode. The rows are computed
 * from the groups, folding, search text and sort settings, so a change to one of these needs
 * rebuild_flat_view before the rows follow. A false from the command or normal handler ends the
 * loop. Failures during construction throw, while later save and reload failures become text for
 * the user.
 */
#include "stowly.h"

#include "common/files.h"
#include "common/keys.h"
#include "common/paths.h"
#include "view/colors_ui.h"
#include "view/draw_ui.h"
#include "view/file_info.h"
#include "view/paging.h"
#include "view/screen_ui.h"

namespace {

std::string known_home() {
  common::Result<std::string> home = common::home_folder();
  if (!home) throw common::StartupError(home.message());
  return std::move(*home);
}

}  // namespace

// Members are initialised in the order the class declares them, so home_ must be declared before
// paths, which is computed from it. Migration comes before loading so that the load sees its
// result, and the rows are built last because they need the loaded data.
Stowly::Stowly() : home_(known_home()), paths(store::config_paths_for(home_)) {
  config_dir = default_picker_folder();
  migrate_if_needed();
  load_data();
  rebuild_flat_view();
}

// ---------------------------------------------------------------------------------------
// Configuration file

void Stowly::migrate_if_needed() {
  common::Result<std::optional<std::string>> migrated = store::migrate_if_needed(paths);
  if (!migrated) throw common::StartupError(migrated.message());
  if (*migrated) popup_message = std::move(*migrated);
}

void Stowly::load_data() {
  common::Result<store::SavedState> loaded = store::load_data(paths);
  if (!loaded) throw common::StartupError(loaded.message());
  saved = std::move(*loaded);
}

void Stowly::save_data() {
  // A failed write does not undo the change in memory; the user learns of it from the popup.
  if (const auto written = store::save_data(paths, saved); !written) {
    popup_message = "save failed: " + written.message();
  }
}

std::optional<std::string> Stowly::reload_config() {
  common::Result<store::SavedState> loaded = store::load_data(paths);
  // Returns before `saved` is assigned, so a file that fails to load leaves the current state and
  // rows in use.
  if (!loaded) return "config.json not reloaded: " + loaded.message();
  saved = std::move(*loaded);
  rebuild_flat_view();
  return std::nullopt;
}

void Stowly::save_and_rebuild() {
  save_data();
  rebuild_flat_view();
}

// ---------------------------------------------------------------------------------------
// List view

void Stowly::rebuild_flat_view() {
  flat_view = view::build_rows(groups, collapsed_groups, search_buffer, sort_mode, sort_order);
}

std::vector<std::string> Stowly::sort_files(const std::vector<std::string>& files) const {
  return view::sort_files(files, sort_mode, sort_order);
}

std::pair<std::string, std::string> Stowly::get_file_info(const std::string& path) const {
  return view::get_file_info(path);
}

std::string Stowly::format_size(std::uint64_t size) const { return view::format_size(size); }

void Stowly::draw(WINDOW* window) {
  int height = 0;
  int width = 0;
  getmaxyx(window, height, width);
  // Built whole from the state, but only what changed goes to the terminal.
  werase(window);
  view::put_all(window,
                view::main_screen_frame(saved, list, height, width, common::exists,
                                        view::get_file_info),
                colors);
  wrefresh(window);
}

std::string Stowly::default_picker_folder() const { return common::join(home_, ".config"); }

const view::ViewRow* Stowly::selected_row() const {
  // Also covers an empty list, where even 0 is out of range, and a selection left past the end
  // after the rows shrank.
  if (selected < 0 || static_cast<std::size_t>(selected) >= flat_view.size()) return nullptr;
  return &flat_view[static_cast<std::size_t>(selected)];
}

// ---------------------------------------------------------------------------------------
// Main loop

void Stowly::run(WINDOW* window) {
  const store::json::Value* chosen = settings.find("colors");
  // A "colors" entry of the wrong type, such as an array, is treated like a missing one, since
  // as_object below would throw on it.
  if (chosen == nullptr || !chosen->is_object()) chosen = store::DEFAULT_SETTINGS.as_object().find("colors");
  colors = view::init_colors(chosen->as_object());
  curs_set(0);  // a terminal that cannot hide the cursor keeps it visible
  wtimeout(window, view::INPUT_WAIT_MS);
  window_ = window;

  while (true) {
    draw(window);
    const int key = view::read_key(window);
    // A resize is not a key press: the next frame simply draws at the new size.
    if (key == keys::NONE || key == keys::RESIZE) continue;
    // The key that dismisses a popup does nothing else: `q` pressed over a message closes the
    // message, and a second `q` quits.
    if (popup_message && !popup_message->empty()) {
      popup_message.reset();
      continue;
    }
    bool keep_going = true;
    if (command_mode) {
      keep_going = handle_command_key(window, key);
    } else if (search_mode) {
      handle_search_key(key);
    } else {
      keep_going = handle_normal_key(key);
    }
    if (!keep_going) return;
  }
}

bool Stowly::handle_normal_key(int key) {
  // Movement works on this copy, which is written back after the switch, so a value that a case
  // assigns directly to `selected` or `page` does not last.
  view::Selection selection{selected, page};
  switch (key) {
    case ':':
      command_mode = true;
      command_buffer.clear();
      break;
    case '/':
      search_mode = true;
      search_buffer.clear();
      break;
    case 'j':
    case keys::DOWN:
      selection = view::move_down(selection, flat_view.size(), items_per_page);
      break;
    case 'k':
    case keys::UP:
      selection = view::move_up(selection, items_per_page);
      break;
    case keys::ENTER:
      // Null when no row is selected, and Enter then does nothing.
      if (const view::ViewRow* row = selected_row()) {
        if (row->is_file()) {
          open_file(row->path);
        } else {
          toggle_group();
        }
      }
      break;
    case ' ':
      toggle_group();
      break;
    case keys::CTRL_L:
      view::repaint_all();
      break;
    case 'q':
      return false;
    default:
      break;
  }
  selected = selection.selected;
  page = selection.page;
  return true;
}

bool Stowly::handle_command_key(WINDOW* window, int key) {
  if (key == keys::ENTER) return handle_command(window);
  if (key == keys::ESCAPE) {
    command_mode = false;
    command_buffer.clear();
  } else if (keys::is_backspace(key)) {
    if (!command_buffer.empty()) command_buffer.pop_back();
  } else if (keys::is_printable(key)) {
    command_buffer += static_cast<char>(key);
  }
  return true;
}

void Stowly::handle_search_key(int key) {
  if (key == keys::ENTER) {
    // Enter leaves the search text in place, so the list stays filtered; Escape clears it and
    // rebuilds the full list.
    search_mode = false;
  } else if (key == keys::ESCAPE) {
    search_mode = false;
    search_buffer.clear();
    rebuild_flat_view();
  } else if (keys::is_backspace(key)) {
    if (!search_buffer.empty()) search_buffer.pop_back();
    rebuild_flat_view();
  } else if (keys::is_printable(key)) {
    search_buffer += static_cast<char>(key);
    rebuild_flat_view();
  } else {
    return;
  }
  // Matching rows may have changed, so the selection returns to the top; unhandled keys returned
  // above and leave it alone.
  selected = 0;
  page = 0;
}
