#pragma once
// The one seam between the workflows and the terminal. The application asks through it for
// everything that needs a person at a terminal: a frame shown, a key, a yes or no, a file
// picked, a diff looked at, a program run with the terminal handed over, the progress of a
// long pass. The curses side implements it; tests implement a fake one.

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "dialogs/diff_screen.h"
#include "dialogs/help_screen.h"
#include "dialogs/history_screen.h"
#include "safety/progress.h"
#include "store/groups.h"
#include "store/json.h"
#include "view/frame.h"

namespace app {

// A screen's frame at a height and width.
using FrameSource = std::function<view::Frame(int height, int width)>;

// The text shown on the plain terminal when a program could not be started.
using PromptFor = std::function<std::string(const common::Status& failure)>;

class Ui {
 public:
  virtual ~Ui() = default;

  // Once, before the first frame: the colors from the settings' "colors" object, the cursor
  // hidden, the input wait set.
  virtual void start(const store::json::Object& colors) = 0;

  // Shows the main screen, built whole by `frame` at the terminal's size. A question asked
  // over it builds it again when the terminal is resized.
  virtual void show(const FrameSource& frame) = 0;

  // The next key, or common::keys::NONE when the input wait passed without one.
  virtual int read_key() = 0;

  // The next frame is sent whole, not only what changed.
  virtual void repaint() = 0;

  // Asks a yes/no question over the screen; true for yes. A question that must be read
  // `whole` (where the user's files go, and from where) widens the box to hold it; any other
  // is cut to the box.
  virtual bool confirm(const std::string& question, bool whole = false) = 0;

  // Asks a question over the screen, shown whole, until one of the letters of `answers` is
  // typed (Esc answers nothing); gives that letter.
  virtual char choose(const std::string& question, const std::string& answers) = 0;

  // The file picker from `start_folder`, the paths of `tracked` marked: the chosen file's
  // path, or nothing when cancelled.
  virtual std::optional<std::string> pick_file(const std::string& start_folder,
                                               const store::Groups& tracked) = 0;

  // The diff screen, until the user goes back or asks to roll back.
  virtual dialogs::DiffScreen::Action show_diff(dialogs::DiffScreen& screen) = 0;

  // The history screen, until the user goes back or asks for a diff or a restore.
  virtual dialogs::HistoryScreen::Action show_history(dialogs::HistoryScreen& screen) = 0;

  // The help screen, until the user goes back.
  virtual void show_help(dialogs::HelpScreen& screen) = 0;

  // Hands the terminal to `program`, run with `argument` alone (at `line`, where it is not 0
  // and the program is an editor known to take "+LINE"), and takes it back once it has ended. A
  // program that cannot be started gets its prompt (`prompt_for` the failure) on the plain
  // terminal, and the answer is waited for. Gives how the start went.
  virtual common::Status run_program(const std::string& program, const std::string& argument,
                                     const PromptFor& prompt_for, long line = 0) = 0;

  // Hands the terminal over while `run` goes on (sudo asking for a password, the editor it
  // starts) and takes it back once it is done; gives what `run` gave.
  virtual common::Status with_terminal(const std::function<common::Status()>& run) = 0;

  // How a long pass over the file `name` is shown as it goes; the callback answers false
  // once the user has asked it to stop.
  virtual safety::Progress progress(const std::string& name) = 0;
};

}  // namespace app
