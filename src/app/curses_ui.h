#pragma once
// The application's Ui on the terminal, through the terminal library.

#include <curses.h>

#include <memory>

#include "app/ui.h"
#include "view/screen_ui.h"

namespace app {

class CursesUi final : public Ui {
 public:
  // Draws on and reads from the main window of the screen session.
  explicit CursesUi(WINDOW* window) : window_(window) {}

  void start(const store::json::Object& colors) override;
  void show(const FrameSource& frame) override;
  int read_key() override;
  void repaint() override;
  bool confirm(const std::string& question, bool whole = false) override;
  char choose(const std::string& question, const std::string& answers) override;
  std::optional<std::string> pick_file(const std::string& start_folder,
                                       const store::Groups& tracked) override;
  dialogs::DiffScreen::Action show_diff(dialogs::DiffScreen& screen) override;
  dialogs::HistoryScreen::Action show_history(dialogs::HistoryScreen& screen) override;
  void show_help(dialogs::HelpScreen& screen) override;
  common::Status run_program(const std::string& program, const std::string& argument,
                             const PromptFor& prompt_for, long line = 0) override;
  common::Status with_terminal(const std::function<common::Status()>& run) override;
  safety::Progress progress(const std::string& name) override;

 private:
  template <class Dialog>
  typename Dialog::Action run_modal(Dialog& dialog);
  // Draws the screen a question is asked over, at the terminal's size now.
  void draw_under();

  WINDOW* window_;
  // The screen shown last: a question is asked over it, and a resize while the question is up
  // builds it anew. The flows ask only while the screen they asked from lives.
  FrameSource under_;
  view::ColorMap colors_;
  std::shared_ptr<view::ProgressShown> last_progress_;  // of the latest long pass
  bool handed_over_ = false;  // the terminal is another program's: nothing is drawn
};

}  // namespace app
