#pragma once
// What every screen shares: the rules, the centred message, the progress line, where lists
// start, and the keys that move through a list and scroll it.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safety/progress.h"
#include "view/frame.h"
#include "view/key_table.h"

namespace view {

// The main screen's list starts on this row, under the title, header texts and rule.
inline constexpr int MAIN_LIST_TOP = 4;
// The full-screen dialogs (picker, diff, history) start their lists here, under two header
// rows and a rule, and keep this many rows of the screen for those and for the rows below the
// list.
inline constexpr int MODAL_LIST_TOP = 3;
inline constexpr int MODAL_ROWS_BESIDE_LIST = 5;

// Rows of a full-screen dialog's list on a screen of `h` rows.
inline long modal_list_rows(int h) {
  return std::max(0, h - MODAL_ROWS_BESIDE_LIST);
}

// A rule across a screen of `width` columns under a header and above a footer: W - 1 "═".
std::string rule(int width);

// The picker's thinner rule: W "─".
std::string light_rule(int width);

// `text` in lines of at most `width` characters (at least 1), broken where words meet: the
// spaces at a break go, and only a word longer than a line is cut. Text that fits is one line,
// as it is.
std::vector<std::string> wrapped_words(std::string_view text, long width);

// A message as every screen shows it over its frame: its lines wrapped to the screen, each
// padded to the longest with one space more each side, so that they make one box, centred on
// the middle row and column. Lines beyond the screen's rows are left out.
Frame centred_message(const std::string& message, int height, int width);

// The line a long pass shows while it runs: "backing up NAME: NN%" and the like, the share
// rounded down and a total of 0 counting as done; while waiting for another window's hold on
// the history, "waiting for another stowly: N s" with `done` the seconds (for another
// program's lock file, "waiting for another program's lock on the history: N s").
std::string progress_line(safety::Stage stage, const std::string& name, std::uint64_t done,
                          std::uint64_t total);

// The moves a key asks of a list. Each screen acts on those it has and ignores the others.
enum class Motion {
  none,
  line_down,
  line_up,
  page_down,
  page_up,
  first,
  last,
  left,
  right,
  back,
};

// The keys of each move, one table for every screen with a list.
inline constexpr KeyBinding<Motion> MOTION_KEYS[] = {
    {{'j', common::keys::DOWN}, Motion::line_down, "down a line"},
    {{'k', common::keys::UP}, Motion::line_up, "up a line"},
    {{' ', common::keys::PAGE_DOWN, common::keys::CTRL_F}, Motion::page_down, "down a page"},
    {{'b', common::keys::PAGE_UP, common::keys::CTRL_B}, Motion::page_up, "up a page"},
    {{'g', common::keys::HOME}, Motion::first, "to the top"},
    {{'G', common::keys::END}, Motion::last, "to the bottom"},
    {{'h', common::keys::LEFT}, Motion::left, "left"},
    {{'l', common::keys::RIGHT}, Motion::right, "right"},
    {{'q', common::keys::ESCAPE}, Motion::back, "back"},
};

Motion motion_for(int key);

// A screen's words for one of the moves it makes; its keys come from MOTION_KEYS.
struct MotionHelp {
  Motion motion;
  std::string_view help;
};

// The help lines of the moves, then of a screen's own keys.
template <class Table>
std::vector<KeyHelp> screen_help(std::span<const MotionHelp> motions, const Table& own) {
  std::vector<KeyHelp> out;
  for (const MotionHelp& move : motions) {
    for (const KeyBinding<Motion>& row : MOTION_KEYS) {
      if (row.act == move.motion) out.push_back({key_names(row.codes), move.help});
    }
  }
  for (const auto& row : own) out.push_back({key_names(row.codes), row.help});
  return out;
}

// The first row on screen of a list of `count` rows, `visible` at a time, after a move up
// or down; other moves leave it where it is.
long scrolled(long top, Motion motion, long count, long visible);

// The selected row of a list of `count` rows after a move up or down, a page being `page`
// rows; it stays within the list, and other moves leave it where it is.
long selected_after(long selected, Motion motion, long count, long page);

}  // namespace view
