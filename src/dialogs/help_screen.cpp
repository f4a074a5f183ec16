/*
 * Turns key help into two-column lines and scrolls through them until the back motion.
 */
#include "dialogs/help_screen.h"

#include <algorithm>

#include "common/text.h"
#include "view/layout.h"

namespace dialogs {

namespace {

// Where the words of an entry start, as --help lines them up.
constexpr std::size_t WORDS_COLUMN = 24;

}  // namespace

std::vector<view::Line> help_entry(std::string_view keys, std::string_view words) {
  std::string lead = "  " + std::string(keys);
  const std::size_t lead_chars = common::char_count(lead);
  // Keys that reach the column still get one space: 22 characters of keys make a lead of 24, so
  // their words start after 25.
  lead.append(lead_chars < WORDS_COLUMN ? WORDS_COLUMN - lead_chars : 1, ' ');
  std::vector<view::Line> out;
  for (std::size_t newline = words.find('\n'); newline != std::string_view::npos;
       newline = words.find('\n')) {
    out.push_back({lead + std::string(words.substr(0, newline))});
    // From the second line on, the lead is blanks of the same width in characters, not bytes, so
    // the words line up under the first line even when the keys overran the column.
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

HelpScreen::HelpScreen(std::vector<view::Line> lines)
    : ScrolledScreen(" help", " every key and command", " j/k scroll  q back", std::move(lines)) {}

HelpScreen::Action HelpScreen::handle_key(int key, int h) {
  const view::Motion motion = view::motion_for(key);
  if (motion == view::Motion::back) return Action::back;
  move_view(motion, h);
  return Action::none;
}

}  // namespace dialogs
