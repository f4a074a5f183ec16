#pragma once
// The application's Ui with nobody at a terminal, for benchmarks that drive the workflows:
// the editor runs as a plain child, every question gets the one answer it was made with.

#include <functional>
#include <optional>
#include <string>

#include "app/ui.h"
#include "common/keys.h"
#include "safety/editor.h"

namespace bench {

class HeadlessUi final : public app::Ui {
 public:
  explicit HeadlessUi(bool answer) : answer_(answer) {}

  void start(const store::json::Object&) override {}
  // Built as on a terminal, so a benchmark of a frame counts what drawing costs.
  void show(const app::FrameSource& frame) override { frame(24, 80); }
  int read_key() override { return common::keys::NONE; }
  void repaint() override {}
  bool confirm(const std::string&, bool = false) override { return answer_; }
  char choose(const std::string&, const std::string& answers) override { return answers.back(); }
  std::optional<std::string> pick_file(const std::string&, const store::Groups&) override {
    return std::nullopt;
  }
  dialogs::DiffScreen::Action show_diff(dialogs::DiffScreen&) override {
    return dialogs::DiffScreen::Action::back;
  }
  dialogs::HistoryScreen::Action show_history(dialogs::HistoryScreen&) override {
    return dialogs::HistoryScreen::Action::back;
  }
  void show_help(dialogs::HelpScreen&) override {}
  common::Status run_program(const std::string& program, const std::string& argument,
                             const app::PromptFor&, long line = 0) override {
    return safety::run_editor(program, argument, line);
  }
  common::Status with_terminal(const std::function<common::Status()>& run) override {
    return run();
  }
  safety::Progress progress(const std::string&) override { return {}; }

 private:
  bool answer_;
};

}  // namespace bench
