#include "dialogs/help_screen.h"

#include <algorithm>

#include "common/text.h"
#include "dialogs/diff_screen.h"
#include "view/layout.h"

namespace dialogs {

namespace {

// Where the words of an entry start, as --help lines them up.
constexpr std::size_t WORDS_COLUMN = 24;

}  // namespace

std::vector<view::Line> help_entry(std::string_view keys, std::string_view words) {
  std::string lead = "  " + std::string(keys);
  const std::size_t lead_chars = common::char_count(lead);
  lead.append(lead_chars < WORDS_COLUMN ? WORDS_COLUMN - lead_chars : 1, ' ');
  std::vector<view::Line> out;
  for (std::size_t newline = words.find('\n'); newline != std::string_view::npos;
       newline = words.find('\n')) {
    out.push_back({lead + std::string(words.substr(0, newline))});
    lead.assign(common::char_count(lead), ' ');
    words.remove_prefix(newline + 1);
  }
  out.push_back({lead + std::string(words)});
  return out;
}

std::vector<view::Line> key_lines(const std::vector<view::KeyHelp>& keys) {
  std::vector<view::Line> out;
  for (const view::KeyHelp& key : keys) {
    const std::vector<view::Line> entry = help_entry(key.keys, key.help);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

HelpScreen::HelpScreen(std::vector<view::Line> lines) : lines_(std::move(lines)) {}

void HelpScreen::fit_to(int h) {
  top = fitted_top(top, static_cast<long>(lines_.size()), h);
}

HelpScreen::Action HelpScreen::handle_key(int key, int h) {
  const view::Motion motion = view::motion_for(key);
  if (motion == view::Motion::back) return Action::back;
  top = view::scrolled(top, motion, static_cast<long>(lines_.size()), diff_list_height(h));
  return Action::none;
}

view::Frame HelpScreen::frame(int h, int w) const {
  return scrolled_frame(h, w, " help", " every key and command", top,
                        static_cast<long>(lines_.size()), " j/k scroll  q back",
                        [this](long index, long width) {
                          const view::Line& line = lines_[static_cast<std::size_t>(index)];
                          return view::Line{common::cut_to(line.text, width), line.role};
                        });
}

}  // namespace dialogs
