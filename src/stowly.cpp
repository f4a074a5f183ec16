#include "stowly.h"

#include <sys/stat.h>

#include "common/paths.h"
#include "common/signals.h"
#include "common/files.h"
#include "view/colors_ui.h"
#include "view/draw_ui.h"
#include "view/file_info.h"
#include "view/layout.h"

namespace {

constexpr int kInputWaitMs = 100;

bool is_backspace(int key) { return key == KEY_BACKSPACE || key == 127 || key == 8; }
bool is_printable(int key) { return key >= 32 && key <= 126; }

}  // namespace

Stowly::Stowly()
    : home_(common::home_folder()),
      paths(store::config_paths_for(home_)),
      config_dir(home_config_dir()) {
  migrate_if_needed();
  load_data();
  rebuild_flat_view();
}

// ---------------------------------------------------------------------------------------
// Configuration file

void Stowly::migrate_if_needed() {
  if (auto message = store::migrate_if_needed(paths)) popup_message = std::move(message);
}

void Stowly::load_data() { adopt(store::load_data(paths)); }

void Stowly::adopt(store::SavedState state) {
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
  wclear(window);  // a full repaint at the refresh, not only what changed
  const view::MainScreenState state{.flat_view = flat_view,
                                    .groups = groups,
                                    .collapsed_groups = collapsed_groups,
                                    .last_opened = last_opened,
                                    .sort_mode = sort_mode,
                                    .sort_order = sort_order,
                                    .config_dir = config_dir,
                                    .command_buffer = command_buffer,
                                    .search_buffer = search_buffer,
                                    .popup_message = popup_message,
                                    .selected = selected,
                                    .page = page,
                                    .items_per_page = items_per_page,
                                    .command_mode = command_mode,
                                    .search_mode = search_mode};
  const view::Frame frame = view::main_screen_frame(state, height, width, common::exists, view::get_file_info);
  view::put_all(window, frame, colors);
  wrefresh(window);
}

// ---------------------------------------------------------------------------------------
// Main loop

void Stowly::run(WINDOW* window) {
  const store::json::Value* chosen = settings.find("colors");
  if (chosen == nullptr || !chosen->is_object()) chosen = store::DEFAULT_SETTINGS.as_object().find("colors");
  colors = view::init_colors(chosen->as_object());
  curs_set(0);  // a terminal that cannot hide the cursor keeps it visible
  wtimeout(window, kInputWaitMs);

  while (true) {
    common::check_termination();
    draw(window);
    const int key = wgetch(window);
    // A resize is not a key press: the next frame simply draws at the new size.
    if (key == ERR || key == KEY_RESIZE) continue;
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
    case KEY_DOWN:
      selection = view::move_down(selection, flat_view.size(), items_per_page);
      break;
    case 'k':
    case KEY_UP:
      selection = view::move_up(selection, items_per_page);
      break;
    case ENTER_KEY:
      if (const view::ViewRow* row = selected_row()) {
        if (row->kind == view::ViewRow::Kind::file) {
          open_file(row->path);
        } else {
          toggle_group();
        }
      }
      break;
    case ' ':
      toggle_group();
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
  if (key == ENTER_KEY) return handle_command(window);
  if (key == ESCAPE_KEY) {
    command_mode = false;
    command_buffer.clear();
  } else if (is_backspace(key)) {
    if (!command_buffer.empty()) command_buffer.pop_back();
  } else if (is_printable(key)) {
    command_buffer += static_cast<char>(key);
  }
  return true;
}

void Stowly::handle_search_key(int key) {
  if (key == ENTER_KEY) {
    search_mode = false;
  } else if (key == ESCAPE_KEY) {
    search_mode = false;
    search_buffer.clear();
    rebuild_flat_view();
  } else if (is_backspace(key)) {
    if (!search_buffer.empty()) search_buffer.pop_back();
    rebuild_flat_view();
  } else if (is_printable(key)) {
    search_buffer += static_cast<char>(key);
    rebuild_flat_view();
  } else {
    return;
  }
  selected = 0;
  page = 0;
}

std::string Stowly::home_config_dir() const { return common::join(home_, ".config"); }

const view::ViewRow* Stowly::selected_row() const {
  if (selected < 0 || static_cast<std::size_t>(selected) >= flat_view.size()) return nullptr;
  return &flat_view[static_cast<std::size_t>(selected)];
}
