#pragma once
// The history screen: every kept version of a tracked file, newest first, from which the user
// looks at a version against the file now or against the version before it, and restores
// one. Plain logic, so keys and frames are tested without a terminal.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/store.h"
#include "view/frame.h"
#include "view/layout.h"

namespace dialogs {

// A version's time, local, to the second: versions a few seconds apart (before and after an
// edit) are told apart wherever they are named. "YYYY-MM-DD HH:MM:SS".
std::string version_time(const history::Version& version);
// The time, and with `with_host` the machine too: "YYYY-MM-DD HH:MM:SS on alpha".
std::string version_label(const history::Version& version, bool with_host);

class HistoryScreen {
 public:
  enum class Action { none, back, diff_with_now, diff_with_previous, restore };

  // Counts the lines a version changed against the one before it; nothing when they cannot
  // be counted.
  using CountLines = std::function<std::optional<history::LineFigures>(const history::Version&)>;

  // `versions` newest first, at least one. Those not counted yet are counted by `count` as
  // they come on screen. `unreadable`: why some versions could not be listed, if any.
  // `hosts`: the machines the versions come from; with more than one, each row names its own.
  // `gone`: those of them no longer on the remote, said so in the title.
  HistoryScreen(std::string path, std::vector<history::Version> versions, CountLines count = {},
                std::string unreadable = {}, std::vector<std::string> hosts = {},
                std::set<std::string> gone = {});

  // Acts on one key on a screen of `h` rows.
  Action handle_key(int key, int h);

  // Its keys, as the help lists them.
  static std::vector<view::KeyHelp> help();

  // Keeps the selection in view after the screen changed size, then counts the lines of the
  // versions on screen that are not counted yet, for a tenth of a second at most, so that
  // the screen shows and takes keys meanwhile; the next call goes on.
  void fit_to(int h);

  view::Frame frame(int h, int w) const;

  // Whether the versions come from more than one machine, so each is named with its own.
  bool across_hosts() const { return hosts_.size() > 1; }
  const history::Version& selected_version() const;
  // The version before the selected one on the same machine, or nothing for its first.
  const history::Version* previous_version() const;

  long selected = 0;  // index in the versions, newest first; shown as version N - selected
  long top = 0;       // the first version on screen
  // Why the last action showed nothing, on the bottom line until the next key.
  std::string notice;

 private:
  std::string path_;
  std::vector<history::Version> versions_;
  CountLines count_;
  std::vector<bool> tried_;  // counting was tried for the version, counted or not
  std::string unreadable_;
  std::vector<std::string> hosts_;
  std::set<std::string> gone_;
  std::size_t host_width_ = 0;  // the host column's width; 0 when there is none
};

}  // namespace dialogs
