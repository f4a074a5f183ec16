/*
 * Turns a diff into rows with roles and shows a window on them that scrolls by row and shifts
 * sideways. The rows are built once, in DiffScreen's constructor; after that handle_key changes
 * only `top` and `shift`, and frame() builds the screen from them, passing each visible row
 * through shown_part. Going back and rolling back are only reported as an Action, for the caller
 * to carry out. frame() takes `top` as it stands, so fit_to belongs before it when the height has
 * changed.
 */
#include "dialogs/diff_screen.h"

#include <algorithm>

#include "common/text.h"
#include "view/layout.h"

namespace dialogs {

namespace {

// The diff screen's keys besides the moves.
constexpr view::KeyBinding<DiffScreen::Action> DIFF_KEYS[] = {
    {{'r'}, DiffScreen::Action::roll_back, "roll back (from a history diff: restore)"},
};

// Only help() reads this table; handle_key has its own switch, so a change to what a motion does
// must be made in both.
constexpr view::MotionHelp DIFF_MOTIONS[] = {
    {view::Motion::line_down, "scroll down a line"},
    {view::Motion::line_up, "scroll up a line"},
    {view::Motion::page_down, "scroll down a page"},
    {view::Motion::page_up, "scroll up a page"},
    {view::Motion::first, "to the first line"},
    {view::Motion::last, "to the last line"},
    {view::Motion::left, "move the view left"},
    {view::Motion::right, "move the view right"},
    {view::Motion::back, "back"},
};

constexpr long TAB_STOP = 8;
constexpr long SHIFT_STEP = 8;

}  // namespace

std::vector<view::Line> diff_rows(const safety::Diff& diff) {
  std::vector<view::Line> rows;
  for (const safety::Hunk& hunk : diff.hunks) {
    rows.push_back({hunk.header(), view::Role::group});
    // By the line's kind: context, removed, added, and the marker of a missing newline.
    static constexpr std::pair<std::string_view, view::Role> LOOKS[] = {
        {" ", view::Role::normal},
        {"-", view::Role::removed},
        {"+", view::Role::added},
        {"\\ No newline at end of file", view::Role::normal}};
    for (const safety::DiffLine& line : hunk.lines) {
      // The kind's number is the index, so LOOKS must keep the order of the kinds and have a row
      // for each one.
      const auto& [prefix, role] = LOOKS[static_cast<int>(line.kind)];
      rows.push_back({std::string(prefix).append(line.text), role});
    }
  }
  return rows;
}

std::string shown_part(std::string_view line, long shift, long width) {
  // Tabs first: they are control characters that printable() would otherwise replace.
  std::string expanded;
  expanded.reserve(line.size());
  long column = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const common::Char c = common::decode_at(line, pos);
    if (!c.raw && c.code == '\t') {
      // A tab fills up to the next multiple of 8: 5 spaces from column 3, a full 8 from column 8.
      // The diff's own prefix takes a column, so a tab right after "+" gives 7.
      const long spaces = TAB_STOP - column % TAB_STOP;
      expanded.append(static_cast<std::size_t>(spaces), ' ');
      column += spaces;
    } else {
      expanded.append(line.substr(pos, c.size));
      ++column;
    }
    pos += c.size;
  }
  const std::string shown = common::printable(expanded);
  // printable() keeps the character count, so `shift` still means the same place. Cutting by
  // characters gives a byte offset that never splits one, and for a line shorter than `shift` it
  // is the line's end, which leaves an empty string.
  const std::size_t start = common::cut_to(shown, shift).size();
  return common::cut_to(shown.substr(start), width);
}

ScrolledScreen::ScrolledScreen(std::string title, std::string about, std::string keys,
                               std::vector<view::Line> rows)
    : title_(std::move(title)),
      about_(std::move(about)),
      keys_(std::move(keys)),
      rows_(std::move(rows)) {}

void ScrolledScreen::fit_to(int h) {
  // With 100 rows and 20 visible, `top` may be at most 80. When all rows fit, the difference is
  // negative and the inner max holds `top` at 0.
  top =
      std::clamp(top, 0L, std::max(0L, static_cast<long>(rows_.size()) - view::modal_list_rows(h)));
}

void ScrolledScreen::move_view(view::Motion motion, int h) {
  top = view::scrolled(top, motion, static_cast<long>(rows_.size()), view::modal_list_rows(h));
}

view::Frame ScrolledScreen::frame(int h, int w) const {
  using view::Role;
  const long width = std::max(0, w - 1);  // the last column would wrap the line
  view::Frame out{{0, 0, common::cut_to(title_, width), Role::group},
                  {1, 0, common::cut_to(about_, width), Role::normal}};
  const std::string rule_text = view::rule(w);
  if (!rule_text.empty()) out.push_back({2, 0, rule_text, Role::normal});
  const long visible = view::modal_list_rows(h);
  const long count = static_cast<long>(rows_.size());
  // The second condition ends a list that is shorter than the space for it; the rows below it stay
  // out of the frame.
  for (long k = 0; k < visible && top + k < count; ++k) {
    const view::Line& row = rows_[static_cast<std::size_t>(top + k)];
    out.push_back({view::MODAL_LIST_TOP + static_cast<int>(k), 0,
                   shown_part(row.text, shift, width), row.role});
  }
  if (!rule_text.empty()) out.push_back({h - 2, 0, rule_text, Role::normal});
  // `top` counts from 0 but the footer from 1: 20 visible rows of 100 at `top` 0 read "1–20 of
  // 100", and an empty list reads "0–0 of 0".
  const std::string shown = " lines " + std::to_string(count == 0 ? 0 : top + 1) + "\xE2\x80\x93" +
                            std::to_string(std::min(top + visible, count)) + " of " +
                            std::to_string(count) + " \xE2\x96\x8C";
  // The position comes first, so a narrow screen cuts off the keys before it.
  out.push_back({h - 1, 0, common::cut_to(shown + keys_, width), Role::normal});
  return out;
}

DiffScreen::DiffScreen(const std::string& path, const std::string& from, const std::string& to,
                       const safety::Diff& diff, const std::string& r_does)
    : ScrolledScreen(" diff " + path,
                     " " + from + " \xE2\x86\x92 " + to + "   +" + std::to_string(diff.added) +
                         " \xE2\x88\x92" + std::to_string(diff.removed),
                     " j/k scroll  r " + r_does + "  q back", diff_rows(diff)) {
  // The base class already holds the rows here. Measuring them once is enough, as no method of
  // this class changes them later.
  for (const view::Line& row : rows_) {
    widest_ = std::max(widest_, static_cast<long>(common::char_count(row.text)));
  }
}

DiffScreen::Action DiffScreen::handle_key(int key, int h) {
  const view::Motion motion = view::motion_for(key);
  switch (motion) {
    case view::Motion::left:
      shift = std::max(shift - SHIFT_STEP, 0L);
      break;
    // With a widest row of 20 characters the shift goes 0, 8, 16 and stays there, since 24 is not
    // below 20.
    case view::Motion::right:
      // Stops where the longest line has scrolled out of sight.
      if (shift + SHIFT_STEP < widest_) shift += SHIFT_STEP;
      break;
    case view::Motion::back:
      return Action::back;
    case view::Motion::none:
      // Reached only by a key that is no motion, so a binding in DIFF_KEYS on a motion's key would
      // never act. A key with no binding, or a read that timed out, gives Action::none.
      return act_for(DIFF_KEYS, key).value_or(Action::none);
    default:
      move_view(motion, h);
      break;
  }
  return Action::none;
}

std::vector<view::KeyHelp> DiffScreen::help() {
  return view::screen_help(DIFF_MOTIONS, DIFF_KEYS);
}

}  // namespace dialogs
