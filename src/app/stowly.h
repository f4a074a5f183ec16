#pragma once
// The application: every piece of state, the operations on it, and the main loop. It knows
// no terminal: whatever needs one is asked of a Ui, so each workflow runs under a test too.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/ui.h"
#include "common/result.h"
#include "history/store.h"
#include "safety/backup.h"
#include "store/config.h"
#include "view/main_screen.h"
#include "view/rows.h"

namespace app {

// Where the program keeps its files and looks for them.
struct Places {
  std::string home;
  std::string backup_folder = "/tmp";
  std::string history_store;  // where every version is kept; empty: the default under HOME
  // This program, which sudo runs as root to write a file the user may not; empty: the
  // running one.
  std::string own_program = {};
  // The shared object the history is kept through; empty: the program's own.
  std::string history_library = {};
};

class Stowly {
 public:
  // The home folder from HOME or the user database, backups in /tmp.
  Stowly();
  // Start values, migration, loading and the first rows. Whatever stops the start throws
  // common::StartupError, before any screen exists.
  explicit Stowly(Places places);
  Stowly(const Stowly&) = delete;
  Stowly& operator=(const Stowly&) = delete;

  // ---- main loop
  // Sets the screen up through `ui`, then draws and handles keys until the user quits.
  void run(Ui& ui);
  // Acts on one key read by the main loop, in the current input mode; false when the key
  // ends the program.
  bool handle_key(int key, Ui& ui);
  // Shows one frame of the main screen; changes nothing but the order the rows of the page
  // are put in as they are first read.
  void draw(Ui& ui);
  // Reads again what the rows under the list say of the selection, when the selection or
  // the rows changed, or an operation may have changed a file, its backup or its history,
  // since the last read; otherwise nothing is read.
  void describe_selection();

  // ---- configuration file
  void migrate_if_needed();
  void load_data();
  // Writes every saved field; a failure leaves the old file whole and says why.
  Reply save_data();
  // Makes a change to the saved fields as config.json now holds them: another window's
  // changes are read in first, under a lock, so neither loses the other's. `edit` answers
  // whether it changed anything; a change is saved, and the rows are rebuilt unless
  // `rebuild` is false and nothing was read in. While config.json does not load, changes stay
  // in memory and the file is left alone.
  Reply change(const std::function<bool(store::SavedState&)>& edit, bool rebuild = true);

  // ---- list view
  void rebuild_flat_view();

  // ---- command line: runs the typed command; false when the program is to end
  bool handle_command(Ui& ui);

  // ---- group and file operations; each saves and rebuilds the rows when it changes something
  Reply add_config(Ui& ui, const std::string& group);
  Reply remove_config();
  Reply add_group(const std::string& name);
  Reply remove_group(const std::string& name);
  Reply move_to_group(const std::string& name);
  Reply toggle_group();

  // ---- the other commands
  Reply open_last(Ui& ui);
  Reply choose_start_folder(Ui& ui);
  Reply reset_start_folder();
  Reply sort_by(const std::string& mode);
  Reply reverse_order();
  Reply roll_back_selected(Ui& ui);
  Reply diff_selected(Ui& ui);
  // The history screen of the selected file, with its diffs and restores.
  Reply log_selected(Ui& ui);
  // Every key and command, until the user goes back.
  Reply show_help(Ui& ui);

  // ---- backups and the editor
  // Backs `path` up unless backups are off; the failure says why there is no backup.
  common::Status save_backup(const std::string& path, const safety::Progress& progress);
  // Restores `path` from its backup and takes config.json back in when that was restored.
  Reply rollback(const std::string& path, Ui& ui);
  // Writes a kept version back over `path`, with every guarantee of a rollback; the content
  // there now is kept first, so the restore can itself be undone.
  Reply restore_version(const std::string& path, const history::Version& version, Ui& ui);
  // Backs the file up, hands it to the editor and remembers it as the last one opened. By
  // value: the path may live in the rows or in last_opened, which a reload replaces.
  Reply open_file(std::string path, Ui& ui);

  // ---- what the screens and tests read
  const store::SavedState& saved() const { return saved_; }
  const view::ListState& list() const { return list_; }
  const store::ConfigPaths& paths() const { return paths_; }

 private:
  // The row at `selected`, or nothing when the selection is past the rows.
  std::optional<view::ViewRow> selected_row();
  // The selected row's file path, or the message that says why there is none.
  common::Result<std::string> selected_file();
  // Asks "rollback NAME?" and restores on yes.
  Reply ask_and_roll_back(const std::string& path, Ui& ui);
  // Asks "restore NAME to TIME?" and restores that version on yes.
  Reply ask_and_restore(const std::string& path, const history::Version& version, Ui& ui);
  // Compares two contents for a screen opened from the history; nothing when there is
  // nothing to show, with the message that says why.
  common::Result<safety::Diff> compare_for_history(std::string before, std::string after, Ui& ui,
                                                   const std::string& name);
  // After a restore that rewrote config.json: take it back in, as after a rollback.
  Reply reload_after_restore(const std::string& path, Reply done);
  // Keeps the file's content now as a version in the history, unless backups are off; a file
  // that is not there has nothing to keep. `progress` shows a wait for another window and
  // the writing of a large file, and may cancel the record.
  common::Status record_version(const std::string& path, history::Event event,
                                const safety::Progress& progress = {});
  // Counts the lines `version` of `path` changed, for the history screen, and keeps them.
  std::optional<history::LineFigures> count_lines(const std::string& path,
                                                  const history::Version& version, Ui& ui);
  // The same whatever the backups setting: for a rollback or a restore, which ask for it.
  common::Status keep_version(const std::string& path, history::Event event,
                              const safety::Progress& progress = {});
  // What puts content back into `path`: write_back itself, or, for a file the user may read
  // but not write, this program's write-back mode run as root through sudo.
  safety::WriteBack write_back_for(const std::string& path, Ui& ui) const;
  // Where writes made in place record themselves until they are done.
  std::string journal_folder() const;
  // Finishes what a kill left half written in place, and says so on the first frame.
  void finish_interrupted_writes();
  // The message for a file another window moved or removed since this one showed it.
  static Reply changed_elsewhere(const std::string& path);
  // Which tracked file a /tmp backup without a source attribute was written for.
  safety::SourceLookup backup_sources();
  // Reads config.json again after it was changed behind our back (edited, rolled back).
  common::Status reload_config();
  void show(const Reply& reply);
  // ~/.config, where the file picker starts until `cd` moves it.
  std::string default_picker_folder() const;

  bool handle_normal_key(int key, Ui& ui);
  bool handle_command_key(int key, Ui& ui);
  void handle_search_key(int key);

  // What the description was last read for: the selected row and the rows' rebuild count;
  // nothing once an operation may have changed what it says.
  std::optional<std::pair<long, std::uint64_t>> described_for_;
  std::uint64_t rows_built_ = 0;

  Places places_;
  store::ConfigPaths paths_;
  history::Store history_;
  store::SavedState saved_;
  store::DiskVersion disk_;  // config.json as last read or written here
  view::ListState list_;
};

// The line shown on the plain terminal when the editor could not be started.
std::string failure_prompt(const common::Status& run, const std::string& editor);

}  // namespace app
