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
  std::size_t start = 0;
  for (long skipped = 0; skipped < shift && start < shown.size(); ++skipped) {
    start += common::decode_at(shown, start).size;
  }
  return common::cut_to(shown.substr(start), width);
}

std::string lines_shown(long top, long visible, long count) {
  const long first = count == 0 ? 0 : top + 1;
  const long last = std::min(top + visible, count);
  return " lines " + std::to_string(first) + "\xE2\x80\x93" + std::to_string(last) + " of " +
         std::to_string(count) + " \xE2\x96\x8C";
}

long diff_list_height(int h) {
  return std::max(0, h - view::MODAL_ROWS_BESIDE_LIST);
}

DiffScreen::DiffScreen(std::string path, std::string from, std::string to, const safety::Diff& diff,
                       std::string r_does)
    : path_(std::move(path)),
      from_(std::move(from)),
      to_(std::move(to)),
      r_does_(std::move(r_does)),
      added_(diff.added),
      removed_(diff.removed),
      rows_(diff_rows(diff)) {
  for (const view::Line& row : rows_) {
    widest_ = std::max(widest_, static_cast<long>(common::char_count(row.text)));
  }
}

long DiffScreen::last_top(int h) const {
  return std::max(0L, static_cast<long>(rows_.size()) - diff_list_height(h));
}

void DiffScreen::fit_to(int h) {
  top = std::clamp(top, 0L, last_top(h));
}

DiffScreen::Action DiffScreen::handle_key(int key, int h) {
  const view::Motion motion = view::motion_for(key);
  switch (motion) {
    case view::Motion::left:
      shift = std::max(shift - SHIFT_STEP, 0L);
      break;
    case view::Motion::right:
      // Stops where the longest line has scrolled out of sight.
      if (shift + SHIFT_STEP < widest_) shift += SHIFT_STEP;
      break;
    case view::Motion::back:
      return Action::back;
    case view::Motion::none:
      return act_for(DIFF_KEYS, key).value_or(Action::none);
    default:
      top = view::scrolled(top, motion, static_cast<long>(rows_.size()), diff_list_height(h));
      break;
  }
  return Action::none;
}

std::vector<view::KeyHelp> DiffScreen::help() {
  return view::screen_help(DIFF_MOTIONS, DIFF_KEYS);
}

view::Frame DiffScreen::frame(int h, int w) const {
  using view::Role;
  const long width = std::max(0, w - 1);  // the last column would wrap the line
  view::Frame out;
  out.push_back({0, 0, common::cut_to(" diff " + path_, width), Role::group});
  out.push_back(
      {1, 0,
       common::cut_to(" " + from_ + " \xE2\x86\x92 " + to_ + "   +" + std::to_string(added_) +
                          " \xE2\x88\x92" + std::to_string(removed_),
                      width),
       Role::normal});
  const std::string rule_text = view::rule(w);
  if (!rule_text.empty()) out.push_back({2, 0, rule_text, Role::normal});
  const long visible = diff_list_height(h);
  const long count = static_cast<long>(rows_.size());
  for (long k = 0; k < visible && top + k < count; ++k) {
    const view::Line& row = rows_[static_cast<std::size_t>(top + k)];
    out.push_back({view::MODAL_LIST_TOP + static_cast<int>(k), 0,
                   shown_part(row.text, shift, width), row.role});
  }
  if (!rule_text.empty()) out.push_back({h - 2, 0, rule_text, Role::normal});
  out.push_back(
      {h - 1, 0,
       common::cut_to(lines_shown(top, visible, count) + " j/k scroll  r " + r_does_ + "  q back",
                      width),
       Role::normal});
  return out;
}

}  // namespace dialogs
