#pragma once
// The diff screen: the changes of a tracked file since its backup, scrolled through and
// shifted sideways, from which the user can roll the file back: plain logic, so keys and
// frames are tested without a terminal; the terminal's loop runs it.

#include <string>
#include <string_view>
#include <vector>

#include "safety/unified.h"
#include "view/frame.h"
#include "view/layout.h"

namespace dialogs {

// Each hunk's header ("group"), then its lines: " " context ("normal"), "-" removed
// ("removed"), "+" added ("added"), and "\ No newline at end of file" ("normal").
std::vector<view::Line> diff_rows(const safety::Diff& diff);

// A line as the screen shows it from column `shift` on: tabs out to 8-column stops, control
// characters and bytes that are not UTF-8 as U+FFFD, cut (never wrapped) to `width`.
std::string shown_part(std::string_view line, long shift, long width);

// A screen of lines scrolled through and shifted sideways, as the diff and the help are. Its
// frame: the title row and the one under it (`about`), the rule, the rows from `top` on as
// shown_part gives them, the rule, and the footer, " lines A–B of N ▌" then `keys`. Every
// text ends a column before the edge, where it would wrap.
class ScrolledScreen {
 public:
  // Keeps the view on the list after the screen changed size.
  void fit_to(int h);

  // One frame for a screen of h rows and w columns.
  view::Frame frame(int h, int w) const;

  long top = 0;    // the first row of the list on screen
  long shift = 0;  // columns the view is moved to the right

 protected:
  ScrolledScreen(std::string title, std::string about, std::string keys,
                 std::vector<view::Line> rows);
  // Moves the view as a move up or down asks on a screen of `h` rows; other moves leave it.
  void move_view(view::Motion motion, int h);

  std::string title_;
  std::string about_;
  std::string keys_;
  std::vector<view::Line> rows_;
};

class DiffScreen : public ScrolledScreen {
 public:
  enum class Action { none, back, roll_back };

  // Row 1 says what is compared with what: " FROM → TO   +A −R", such as "backup 2026-12-16
  // 10:04" to "now". `r_does` is what r does here, as the footer says it.
  DiffScreen(const std::string& path, const std::string& from, const std::string& to,
             const safety::Diff& diff, const std::string& r_does = "roll back");

  // Acts on one key on a screen of `h` rows; a read that timed out is any value no key has.
  Action handle_key(int key, int h);

  // Its keys, as the help lists them.
  static std::vector<view::KeyHelp> help();

 private:
  long widest_ = 0;  // characters in the longest row
};

}  // namespace dialogs
