#pragma once
// What every screen shares: the rules, the centred message, the progress line, where lists
// start, the selection and the page it shows on, and the keys of a screen as a table: the
// codes that press each, what it does, and the help's words for it. A screen finds what a key
// does in its table, and the help screen is drawn from the same tables, so a key added to a
// screen is listed there by itself.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/keys.h"
#include "safety/progress.h"
#include "store/json.h"
#include "view/frame.h"

namespace view {

// The codes of one key of a table; unused places hold 0, which no row binds.
using KeyCodes = std::array<int, 3>;

template <class Act>
struct KeyBinding {
  KeyCodes codes;
  Act act;
  std::string_view help;
};

// What the first row that `key` presses does; nothing when no row has it.
template <class Table>
auto act_for(const Table& table, int key) -> std::optional<decltype(std::begin(table)->act)> {
  if (key == 0) return std::nullopt;
  for (const auto& row : table) {
    for (const int code : row.codes) {
      if (code == key) return row.act;
    }
  }
  return std::nullopt;
}

// The names of a row's keys joined by "/": "j/Down".
std::string key_names(const KeyCodes& codes);

// One line of a screen's help: its keys' names, then what they do.
struct KeyHelp {
  std::string keys;
  std::string_view help;
  bool operator==(const KeyHelp&) const = default;
};

// Division rounded towards negative infinity; `divisor` must be positive.
long floor_div(long dividend, long divisor);

// Pages needed for `rows` rows, at least 1; a non-positive `per_page` counts as one page.
long page_count(std::size_t rows, long per_page);

// The rows a page holds on a screen `height` rows high, from the "page_rows" setting: a
// positive whole number, or "fit" for as many as leave the description under the list
// shown; 10 when it is anything else. Never more than the screen has room for, so the
// selected row is always drawn; at least 1.
long page_rows(const store::json::Value* setting, int height);

// The selection after a row was removed and the rows rebuilt: the last row when the old
// index is now past the end, otherwise unchanged (also when no rows are left).
long selection_after_remove(long selected, std::size_t new_row_count);

// The page that holds the selection. Applied when a removal moved the selection, so the
// screen never stays on an empty page past the end of the list.
long page_of(long selected, long items_per_page);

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
