#pragma once
// The diff screen: the changes of a tracked file since its backup, scrolled through and
// shifted sideways, from which the user can roll the file back: plain logic, so keys and
// frames are tested without a terminal; the terminal's loop runs it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "safety/unified.h"
#include "view/frame.h"
#include "view/key_table.h"

namespace dialogs {

// Each hunk's header ("group"), then its lines: " " context ("normal"), "-" removed
// ("removed"), "+" added ("added"), and "\ No newline at end of file" ("normal").
std::vector<view::Line> diff_rows(const safety::Diff& diff);

// A line as the screen shows it from column `shift` on: tabs out to 8-column stops, control
// characters and bytes that are not UTF-8 as U+FFFD, cut (never wrapped) to `width`.
std::string shown_part(std::string_view line, long shift, long width);

// Rows of the list on a screen of `h` rows.
long diff_list_height(int h);

// The first row on screen kept within a list of `count` rows after the screen changed size.
long fitted_top(long top, long count, int h);

// The frame of a scrolled screen (the diff, the help): the title row and the one under it, the
// rule, the rows from `top` on as `row(index, width)` gives them, the rule, and the footer,
// " lines A–B of N ▌" then `keys`. Every text ends a column before the edge, where it would
// wrap.
view::Frame scrolled_frame(int h, int w, const std::string& title, const std::string& about,
                           long top, long count, const std::string& keys,
                           const std::function<view::Line(long index, long width)>& row);

class DiffScreen {
 public:
  enum class Action { none, back, roll_back };

  // Row 1 says what is compared with what: " FROM → TO   +A −R", such as "backup 2026-12-16
  // 10:04" to "now".
  // `r_does` is what r does here, as the footer says it.
  DiffScreen(std::string path, std::string from, std::string to, const safety::Diff& diff,
             std::string r_does = "roll back");

  // Acts on one key on a screen of `h` rows; a read that timed out is any value no key has.
  Action handle_key(int key, int h);

  // Its keys, as the help lists them.
  static std::vector<view::KeyHelp> help();

  // Keeps the view on the list after the screen changed size.
  void fit_to(int h);

  // One frame for a screen of h rows and w columns.
  view::Frame frame(int h, int w) const;

  long top = 0;    // the first row of the list on screen
  long shift = 0;  // columns the view is moved to the right

 private:
  std::string path_;
  std::string from_;
  std::string to_;
  std::string r_does_;
  long added_ = 0;
  long removed_ = 0;
  std::vector<view::Line> rows_;
  long widest_ = 0;  // characters in the longest row
};

}  // namespace dialogs
