#pragma once
// The history screen: every kept version of a tracked file, newest first, from which the user
// looks at a version against the file now or against the version before it, and restores
// one. Plain logic, so keys and frames are tested without a terminal.

#include <string>
#include <vector>

#include "history/store.h"
#include "view/frame.h"
#include "view/key_table.h"

namespace dialogs {

// A version's time as the screens write times: "YYYY-MM-DD HH:MM", local time.
std::string version_time(const history::Version& version);

class HistoryScreen {
 public:
  enum class Action { none, back, diff_with_now, diff_with_previous, restore };

  // `versions` newest first, at least one.
  HistoryScreen(std::string path, std::vector<history::Version> versions);

  // Acts on one key on a screen of `h` rows.
  Action handle_key(int key, int h);

  // Its keys, as the help lists them.
  static std::vector<view::KeyHelp> help();

  // Keeps the selection in view after the screen changed size.
  void fit_to(int h);

  view::Frame frame(int h, int w) const;

  const std::string& path() const { return path_; }
  const history::Version& selected_version() const;
  // The version before the selected one, or nothing for the first.
  const history::Version* previous_version() const;

  long selected = 0;  // index in the versions, newest first; shown as version N - selected
  long top = 0;       // the first version on screen

 private:
  std::string path_;
  std::vector<history::Version> versions_;
};

}  // namespace dialogs
