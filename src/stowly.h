#pragma once
// The application object: it owns every piece of state, runs the main loop with its three
// input modes, and glues the logic of the other folders together.

#include <curses.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/config.h"
#include "view/main_screen.h"
#include "view/roles.h"
#include "view/rows.h"

class Stowly {
  const std::string home_;  // first: the paths below are made from it

 public:
  // Start values, migration, loading and the first rows; throws common::StartupError.
  Stowly();
  Stowly(const Stowly&) = delete;
  Stowly& operator=(const Stowly&) = delete;

  // ---- configuration file
  void migrate_if_needed();
  void load_data();
  // Writes every saved field; a failure leaves the old file whole and sets popup_message.
  void save_data();

  // ---- list view
  void rebuild_flat_view();
  std::vector<std::string> sort_files(const std::vector<std::string>& paths) const;
  std::pair<std::string, std::string> get_file_info(const std::string& path) const;
  std::string format_size(std::uint64_t size) const;
  void draw(WINDOW* window);

  // ---- main loop; returns when the user quits
  void run(WINDOW* window);

  // ---- command line
  // False when the program is to end.
  bool handle_command(WINDOW* window);
  bool confirm_popup(WINDOW* window, const std::string& question);

  // ---- group and file operations
  void add_config(WINDOW* window, const std::string& group);
  void remove_config();
  void add_group(const std::string& name);
  void remove_group(const std::string& name);
  void move_to_group(const std::string& name);
  void toggle_group();

  // ---- backups and the editor
  // False when the user cancelled a long backup with Esc; any other failure is silent.
  bool save_backup(const std::string& path);
  std::pair<bool, std::string> rollback(const std::string& path);
  // By value: the caller's path may live in flat_view or last_opened, which reloading an
  // edited config.json replaces while the path is still needed.
  void open_file(std::string path);

  const store::ConfigPaths paths;

  // What config.json holds, and the list on screen; whoever reads them borrows them whole.
  store::SavedState saved;
  view::ListState list;
  view::ColorMap colors;

  // The same state under the names the operations use.
  store::Groups& groups = saved.groups;
  long& selected = list.selected;
  long& page = list.page;
  long& items_per_page = list.items_per_page;
  bool& command_mode = list.command_mode;
  bool& search_mode = list.search_mode;
  std::string& command_buffer = list.command_buffer;
  std::string& search_buffer = list.search_buffer;
  std::optional<std::string>& last_opened = saved.last_opened;
  std::string& config_dir = list.config_dir;
  std::set<std::string>& collapsed_groups = saved.collapsed_groups;
  std::vector<view::ViewRow>& flat_view = list.flat_view;
  std::string& sort_mode = saved.sort_mode;
  std::string& sort_order = saved.sort_order;
  store::json::Object& settings = saved.settings;
  std::optional<std::string>& popup_message = list.popup_message;

 private:
  WINDOW* window_ = nullptr;  // the main window, while run() runs

  // False when the key ends the loop.
  bool handle_normal_key(int key);
  bool handle_command_key(WINDOW* window, int key);
  void handle_search_key(int key);
  // The row at `selected`, or nothing when the selection is past the rows.
  const view::ViewRow* selected_row() const;
  // The selected row's file, or nothing with the message that says why not.
  std::optional<std::string> selected_file();
  void rollback_selected(WINDOW* window);
  // Asks "rollback NAME?" and restores on yes; the answer or the outcome becomes the message.
  void ask_and_roll_back(WINDOW* window, const std::string& path);
  void show_diff(WINDOW* window);
  // Reads config.json again after it was changed behind our back (edited, rolled back);
  // gives the message to show when it no longer loads, and then holds on to nothing of it.
  std::optional<std::string> reload_config();
  // After a change to the saved fields: write them, then show the change.
  void save_and_rebuild();
  // ~/.config, where the file picker starts until `cd` moves it.
  std::string default_picker_folder() const;
};
