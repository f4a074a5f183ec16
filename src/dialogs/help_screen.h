#pragma once
// The help screen: every key of every screen and every command, scrolled through like a
// diff. Plain logic, so keys and frames are tested without a terminal; the terminal's loop
// runs it. What it lists is handed in, drawn from the screens' key tables and the command
// table.

#include <string>
#include <vector>

#include "dialogs/diff_screen.h"

namespace dialogs {

// "  KEYS" padded to a column, then the words; words of several lines ("\n") go on under
// their first line.
std::vector<view::Line> help_entry(std::string_view keys, std::string_view words);

// The entries of keys, in order.
std::vector<view::Line> key_lines(const std::vector<view::KeyHelp>& keys);

class HelpScreen : public ScrolledScreen {
 public:
  enum class Action { none, back };

  explicit HelpScreen(std::vector<view::Line> lines);

  // Acts on one key on a screen of `h` rows: the moves scroll, q and Esc go back.
  Action handle_key(int key, int h);
};

}  // namespace dialogs
