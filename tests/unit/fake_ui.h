#pragma once
// A Ui without a terminal, for the workflows' tests: keys come from a queue, answers and
// picks are set beforehand, the editor is a function, and everything asked is recorded.

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/ui.h"
#include "common/keys.h"
#include "common/text.h"
#include "test_support.h"

namespace test_support {

class FakeUi : public app::Ui {
 public:
  // What the editor does with the file it is given; by default nothing, and it starts.
  using Program =
      std::function<common::Status(const std::string& program, const std::string& argument)>;

  // --- what the test sets up
  std::deque<int> keys;                                  // read_key takes them in order
  std::deque<bool> answers;                              // confirm takes them in order
  std::deque<char> choices;                              // choose takes them in order
  std::deque<std::optional<std::string>> picks;          // pick_file takes them in order
  std::deque<dialogs::DiffScreen::Action> diff_actions;  // show_diff takes them in order
  // show_history takes them in order: the row to select, then the action.
  std::deque<std::pair<long, dialogs::HistoryScreen::Action>> history_actions;
  Program program = [](const std::string&, const std::string&) { return common::Status(); };
  // Answers each progress report; false asks the pass to stop.
  std::function<bool(safety::Stage, std::uint64_t, std::uint64_t)> on_progress =
      [](safety::Stage, std::uint64_t, std::uint64_t) { return true; };
  struct {
    int height = 24;
    int width = 80;
  } screen;

  // --- what was asked
  bool started = false;
  std::vector<view::Frame> frames;
  std::vector<std::string> questions;
  std::vector<bool> asked_whole;  // whether each question was to be shown whole
  std::vector<std::string> pick_starts;
  std::vector<std::string> diffs_shown;      // each diff screen's first two rows, joined by "|"
  std::vector<view::Frame> histories_shown;  // each history screen's frame when shown
  std::vector<view::Frame> helps_shown;      // each help screen's frame when shown
  std::vector<std::pair<std::string, std::string>> programs_run;
  std::vector<long> lines_run;  // the line each program was run at, 0 for none
  std::vector<std::string> prompts;
  int terminal_handed_over = 0;       // times with_terminal ran something
  std::vector<safety::Stage> stages;  // each stage reported, once per run of reports

  void start(const store::json::Object&) override { started = true; }
  void show(const app::FrameSource& frame) override {
    frames.push_back(frame(screen.height, screen.width));
  }
  int read_key() override {
    if (keys.empty()) throw std::runtime_error("the test ran out of keys");
    const int key = keys.front();
    keys.pop_front();
    return key;
  }
  void repaint() override {}
  bool confirm(const std::string& question, bool whole = false) override {
    questions.push_back(question);
    asked_whole.push_back(whole);
    return take(answers, "answers");
  }
  char choose(const std::string& question, const std::string&) override {
    questions.push_back(question);
    asked_whole.push_back(true);
    return take(choices, "choices");
  }
  std::optional<std::string> pick_file(const std::string& start_folder,
                                       const store::Groups&) override {
    pick_starts.push_back(start_folder);
    return take(picks, "picks");
  }
  dialogs::DiffScreen::Action show_diff(dialogs::DiffScreen& screen) override {
    const view::Frame frame = screen.frame(screen_rows(), 80);
    diffs_shown.push_back(frame.size() < 2 ? std::string() : frame[0].text + "|" + frame[1].text);
    return take(diff_actions, "diff actions");
  }
  dialogs::HistoryScreen::Action show_history(dialogs::HistoryScreen& screen) override {
    screen.fit_to(screen_rows());  // as the terminal's loop does before each frame
    histories_shown.push_back(screen.frame(screen_rows(), 80));
    const auto [row, action] = take(history_actions, "history actions");
    screen.selected = row;
    return action;
  }
  void show_help(dialogs::HelpScreen& screen) override {
    helps_shown.push_back(screen.frame(screen_rows(), 80));
  }
  common::Status run_program(const std::string& name, const std::string& argument,
                             const app::PromptFor& prompt_for, long line = 0) override {
    programs_run.emplace_back(name, argument);
    lines_run.push_back(line);
    common::Status run = program(name, argument);
    if (!run) prompts.push_back(prompt_for(run));
    return run;
  }
  common::Status with_terminal(const std::function<common::Status()>& run) override {
    ++terminal_handed_over;
    return run();
  }
  safety::Progress progress(const std::string&) override {
    return [this](safety::Stage stage, std::uint64_t done, std::uint64_t total) {
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
      return on_progress(stage, done, total);
    };
  }

  // Queues typed text, character by character, as the terminal reads them: code points.
  void type(const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const common::Char c = common::decode_at(text, pos);
      keys.push_back(static_cast<int>(c.code));
      pos += c.size;
    }
  }
  // From now on the editor writes `content` into the file it is given.
  void edits_to(const std::string& content) {
    program = [content](const std::string&, const std::string& path) {
      test_support::write_file(path, content);
      return common::Status();
    };
  }

  // Queues ":" + command + Enter.
  void command(const std::string& text) {
    type(":" + text);
    keys.push_back(common::keys::ENTER);
  }

 private:
  int screen_rows() const { return screen.height; }
  template <class T>
  static T take(std::deque<T>& queue, const char* what) {
    if (queue.empty()) throw std::runtime_error(std::string("the test set up too few ") + what);
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
};

}  // namespace test_support
