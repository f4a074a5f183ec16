#include "app/curses_ui.h"

#include <cstdio>
#include <memory>

#include "common/signals.h"
#include "dialogs/confirm_ui.h"
#include "dialogs/file_picker.h"
#include "safety/editor.h"
#include "view/screen_ui.h"

namespace app {

void CursesUi::start(const store::json::Object& colors) {
  colors_ = view::init_colors(colors);
  curs_set(0);  // a terminal that cannot hide the cursor keeps it visible
  wtimeout(window_, view::INPUT_WAIT_MS);
}

void CursesUi::show(const FrameSource& frame) {
  under_ = frame;
  draw_under();
}

void CursesUi::draw_under() {
  if (!under_) return;
  int height = 0;
  int width = 0;
  getmaxyx(window_, height, width);
  // Built whole from the state, but only what changed goes to the terminal.
  werase(window_);
  view::put_all(window_, under_(height, width), colors_);
  wrefresh(window_);
}

int CursesUi::read_key() {
  return view::read_key(window_);
}

void CursesUi::repaint() {
  view::repaint_all();
}

bool CursesUi::confirm(const std::string& question, bool whole) {
  const bool yes =
      dialogs::confirm_popup(window_, question, colors_, whole, [this] { draw_under(); });
  // The box goes as soon as it is answered, not at the next frame: a restore's progress
  // would otherwise show under it.
  touchwin(window_);
  wrefresh(window_);
  return yes;
}

char CursesUi::choose(const std::string& question, const std::string& answers) {
  const char chosen =
      dialogs::choice_popup(window_, question, answers, colors_, [this] { draw_under(); });
  touchwin(window_);
  wrefresh(window_);
  return chosen;
}

std::optional<std::string> CursesUi::pick_file(const std::string& start_folder,
                                               const store::Groups& tracked) {
  dialogs::FilePicker picker(start_folder, tracked);
  picker.load_entries();
  // A terminal that cannot hide the cursor leaves it showing; the picker works either way.
  curs_set(0);
  std::optional<std::string> chosen;
  view::run_screen(
      window_, colors_,
      [&picker](int h, int w) {
        picker.scroll_into_view(h);
        return picker.frame(h, w);
      },
      [&](int key, int h) {
        const dialogs::PickerKeyResult result =
            picker.handle_key(key, h, dialogs::FilePicker::Clock::now());
        if (result.kind == dialogs::PickerKeyResult::Kind::chosen) chosen = result.path;
        return result.kind != dialogs::PickerKeyResult::Kind::none;
      });
  return chosen;
}

// A full-screen dialog of plain logic on the terminal's loop, until it answers; the screen a
// question is asked over afterwards.
template <class Dialog>
typename Dialog::Action CursesUi::run_modal(Dialog& dialog) {
  const auto frame = [&dialog](int h, int w) {
    dialog.fit_to(h);
    return dialog.frame(h, w);
  };
  auto action = Dialog::Action::none;
  view::run_screen(window_, colors_, frame, [&](int key, int h) {
    action = dialog.handle_key(key, h);
    return action != Dialog::Action::none;
  });
  under_ = frame;
  return action;
}

dialogs::DiffScreen::Action CursesUi::show_diff(dialogs::DiffScreen& screen) {
  return run_modal(screen);
}

dialogs::HistoryScreen::Action CursesUi::show_history(dialogs::HistoryScreen& screen) {
  return run_modal(screen);
}

void CursesUi::show_help(dialogs::HelpScreen& screen) {
  run_modal(screen);
}

common::Status CursesUi::run_program(const std::string& program, const std::string& argument,
                                     const PromptFor& prompt_for, long line) {
  return with_terminal([&] {
    common::Status run = safety::run_editor(program, argument, line);
    if (!run) {
      std::fputs(prompt_for(run).c_str(), stdout);
      std::fflush(stdout);
      // An interrupt at the prompt ends the program, after screen mode is back and torn down.
      while (!safety::wait_for_line() && common::termination_signal() == 0) {
      }
    }
    return run;
  });
}

common::Status CursesUi::with_terminal(const std::function<common::Status()>& run) {
  const view::ScreenSession::Suspended handed_over;
  // Keys typed while a progress line showed were meant for us, never for the program, and
  // what was typed before it cannot be told from them: all of it goes.
  if (last_progress_ && last_progress_->was_shown()) view::discard_pending_input();
  last_progress_.reset();
  // A write back through sudo still reports its progress: drawing it now would take the
  // terminal back from under sudo's password prompt.
  handed_over_ = true;
  common::Status result = run();
  handed_over_ = false;
  return result;
}

safety::Progress CursesUi::progress(const std::string& name) {
  auto shown = std::make_shared<view::ProgressShown>(window_, colors_);
  last_progress_ = shown;
  return [this, shown, name](safety::Stage stage, std::uint64_t done, std::uint64_t total) {
    if (handed_over_) return true;
    return shown->report(stage, name, done, total, stage != safety::Stage::restoring);
  };
}

}  // namespace app
