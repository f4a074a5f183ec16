#pragma once
// The application's state, the operations on it, drawing and the main loop that dispatches
// keys and commands. The workflows (editing, rollback and restore, the history, groups and
// files) sit beside it, each in a file of its own, and work on it through the operations
// below. It knows no terminal: whatever needs one is asked of a Ui, so each workflow runs
// under a test too.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/ui.h"
#include "checks/checks.h"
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
  // This program, whose fill step sudo runs as the user to write a file the user may not;
  // empty: the running one.
  std::string own_program = {};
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
  // Makes a change to the saved fields as config.json now holds them (see
  // store::ConfigFile::change); the rows are rebuilt unless `rebuild` is false and nothing
  // was read in.
  Reply change(const std::function<bool(store::SavedState&)>& edit, bool rebuild = true);
  // A change after which the selection is on the row of the file `path` (one it added or
  // moved) when that row is shown, else on the row it was on.
  Reply change_to(const std::string& path, const std::function<bool(store::SavedState&)>& edit);
  // Reads config.json again after it was changed behind our back (edited, rolled back), and
  // the rows with it; a failure says "config.json not reloaded: CAUSE".
  common::Status reload_config();
  // Remembers `path` as the last file opened, in memory alone: for while config.json does
  // not load, which is the user's to mend and never written over from here.
  void remember_last_opened(std::string path) { config_.remember_last_opened(std::move(path)); }

  // ---- list view
  // The row at `selected`, or nothing when the selection is past the rows.
  std::optional<view::ViewRow> selected_row();
  // The selected row's file path, or the message that says why there is none.
  common::Result<std::string> selected_file();
  // Puts the selection on `row`, on the page that shows it.
  void select(long row);

  // ---- the other commands
  Reply choose_start_folder(Ui& ui);
  Reply reset_start_folder();
  // Every key and command, until the user goes back.
  Reply show_help(Ui& ui);

  // Keeps what a check of `path` said for its row and the description; nothing: no check of
  // its kind.
  void note_check(const std::string& path, const std::optional<checks::Outcome>& outcome);

  // ---- what the workflows work with
  const Places& places() const { return places_; }
  history::Store& history() { return history_; }
  // Which tracked file a /tmp backup without a source attribute was written for.
  safety::SourceLookup backup_sources();
  // Where writes made in place record themselves until they are done.
  std::string journal_folder() const;

  // ---- what the screens and tests read
  const store::SavedState& saved() const { return config_.saved(); }
  const view::ListState& list() const { return list_; }
  const store::ConfigPaths& paths() const { return config_.paths(); }

 private:
  // Finishes what a kill left half written in place, and says so on the first frame.
  void finish_interrupted_writes();
  // Adds to what the first frame says.
  void say_at_start(std::string said);
  void show(const Reply& reply);
  // ~/.config, where the file picker starts until `cd` moves it.
  std::string default_picker_folder() const;

  // Builds the rows anew with the selection on the row that shows what `keep` shows (a file's
  // path, a group's name), or where it was (the last row at most) when that row is gone.
  void rebuild_flat_view(const std::optional<view::ViewRow>& keep);
  void rebuild_flat_view() { rebuild_flat_view(selected_row()); }
  void select(const view::ViewRow& keep);

  bool handle_normal_key(int key, Ui& ui);
  bool handle_command_key(int key, Ui& ui);
  void handle_search_key(int key);

  // What the description was last read for: the selected row and the rows' rebuild count;
  // nothing once an operation may have changed what it says.
  std::optional<std::pair<long, std::uint64_t>> described_for_;
  std::uint64_t rows_built_ = 0;

  Places places_;
  store::ConfigFile config_;
  history::Store history_;
  view::ListState list_;
};

}  // namespace app
