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

long diff_list_height(int h) {
  return std::max(0, h - view::MODAL_ROWS_BESIDE_LIST);
}

long fitted_top(long top, long count, int h) {
  return std::clamp(top, 0L, std::max(0L, count - diff_list_height(h)));
}

view::Frame scrolled_frame(int h, int w, const std::string& title, const std::string& about,
                           long top, long count, const std::string& keys,
                           const std::function<view::Line(long index, long width)>& row) {
  using view::Role;
  const long width = std::max(0, w - 1);  // the last column would wrap the line
  view::Frame out{{0, 0, common::cut_to(title, width), Role::group},
                  {1, 0, common::cut_to(about, width), Role::normal}};
  const std::string rule_text = view::rule(w);
  if (!rule_text.empty()) out.push_back({2, 0, rule_text, Role::normal});
  const long visible = diff_list_height(h);
  for (long k = 0; k < visible && top + k < count; ++k) {
    view::Line line = row(top + k, width);
    out.push_back({view::MODAL_LIST_TOP + static_cast<int>(k), 0, std::move(line.text), line.role});
  }
  if (!rule_text.empty()) out.push_back({h - 2, 0, rule_text, Role::normal});
  const std::string shown = " lines " + std::to_string(count == 0 ? 0 : top + 1) + "\xE2\x80\x93" +
                            std::to_string(std::min(top + visible, count)) + " of " +
                            std::to_string(count) + " \xE2\x96\x8C";
  out.push_back({h - 1, 0, common::cut_to(shown + keys, width), Role::normal});
  return out;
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

void DiffScreen::fit_to(int h) {
  top = fitted_top(top, static_cast<long>(rows_.size()), h);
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
  const std::string about = " " + from_ + " \xE2\x86\x92 " + to_ + "   +" + std::to_string(added_) +
                            " \xE2\x88\x92" + std::to_string(removed_);
  return scrolled_frame(h, w, " diff " + path_, about, top, static_cast<long>(rows_.size()),
                        " j/k scroll  r " + r_does_ + "  q back", [this](long index, long width) {
                          const view::Line& row = rows_[static_cast<std::size_t>(index)];
                          return view::Line{shown_part(row.text, shift, width), row.role};
                        });
}

}  // namespace dialogs
