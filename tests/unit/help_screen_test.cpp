/*
 * Checks the help text against the tables of keys and commands that drive the program, so a new
 * key or command can't be left out of the help. Other tests cover the column layout of an entry
 * and the scrolling of the screen, where each key changes the top line and the frame is then drawn
 * from it.
 */
#include "dialogs/help_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"
#include "common/keys.h"
#include "view/layout.h"

namespace {

namespace keys = common::keys;

// Joins the lines with a newline after each, so a search can tell a whole line from part of one.
std::string all_text(const std::vector<view::Line>& lines) {
  std::string out;
  for (const view::Line& line : lines) out += line.text + "\n";
  return out;
}

// Codes that share a name are written once: the three backspace codes give a single "Backspace".
// Different names are joined with "/" in the order given.
TEST(KeyNames, AsTheHelpWritesThem) {
  const std::pair<view::KeyCodes, std::string> cases[] = {
      {{'j', keys::DOWN}, "j/Down"},
      {{' ', keys::PAGE_DOWN}, "space/PageDown"},
      {{keys::ENTER, keys::PAD_ENTER}, "Enter/keypad Enter"},
      {{keys::BACKSPACE, keys::BACKSPACE_DELETE, keys::BACKSPACE_CTRL_H}, "Backspace"},
      {{'q', keys::ESCAPE}, "q/Esc"},
      {{keys::CTRL_L}, "Ctrl-L"},
      {{'?'}, "?"},
  };
  for (const auto& [codes, names] : cases) EXPECT_EQ(view::key_names(codes), names) << names;
}

// Every key the main screen acts on and every command is on the help screen, from the same
// tables the program acts through.
TEST(HelpScreen, ListsEveryMainKeyAndEveryCommand) {
  // The leading newline lets a heading on the very first line match the search for a whole line
  // below.
  const std::string help = "\n" + all_text(app::help_lines());
  for (const auto& row : app::main_keys()) {
    // The two spaces before and the space after keep a short name such as "q" from matching inside
    // another word.
    EXPECT_NE(help.find("  " + view::key_names(row.codes) + " "), std::string::npos)
        << view::key_names(row.codes);
    EXPECT_NE(help.find(std::string(row.help)), std::string::npos) << row.help;
  }
  for (const app::Command& command : app::command_table()) {
    // A command with no usage text has no entry to look for.
    if (command.usage.empty()) continue;
    EXPECT_NE(help.find("  " + std::string(command.usage) + " "), std::string::npos)
        << command.usage;
  }
  for (const char* section : {" main screen", " commands", " file picker (:ac, :cd)",
                              " diff screen (:diff)", " history screen (:log)"}) {
    EXPECT_NE(help.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  // The history's own keys, and a move in that screen's words.
  EXPECT_NE(help.find("  p                     the selected version against the one before it"),
            std::string::npos);
  EXPECT_NE(help.find("  G/End                 the oldest version"), std::string::npos);
  // The picker's pages, and the typing that no key table holds.
  EXPECT_NE(help.find("  space/PageDown/Ctrl-F down a page"), std::string::npos);
  EXPECT_NE(help.find("  other characters      the next entry whose name starts with them"),
            std::string::npos);
  // The key that opens it is found in the table the main loop reads.
  EXPECT_EQ(view::act_for(app::main_keys(), '?'), app::MainKey::help);
  EXPECT_EQ(app::parse_command("help").command->word, "help");
}

// Descriptions start at column 24: two spaces, the four characters of ":log" and 18 of padding. A
// further line is indented by 24. A usage of 27 characters already runs past that column, so a
// single space separates it from its description.
TEST(HelpScreen, EntriesLineUpAndWrap) {
  const std::vector<view::Line> lines = dialogs::help_entry(":log", "first\nsecond");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "  :log" + std::string(18, ' ') + "first");
  EXPECT_EQ(lines[1].text, std::string(24, ' ') + "second");
  EXPECT_EQ(dialogs::help_entry("a-very-long-usage-text-here", "x")[0].text,
            "  a-very-long-usage-text-here x");
}

TEST(HelpScreen, ScrollsLikeTheDiffAndGoesBack) {
  std::vector<view::Line> lines;
  for (int i = 0; i < 30; ++i) lines.push_back({"line " + std::to_string(i)});
  dialogs::HelpScreen screen(lines);
  // With 30 lines and 19 shown, the last possible top is 30 - 19 = 11.
  const int h = 24;  // 19 lines on screen
  struct Step {
    int key;
    long top;
  };
  // The steps build on one another. Moves stop at 0 and at 11, and an unknown key or no key leaves
  // the top where it was.
  const Step steps[] = {
      {'j', 1}, {keys::DOWN, 2}, {'k', 1}, {'G', 11}, {'j', 11},       {'g', 0},
      {'k', 0}, {' ', 11},       {'b', 0}, {'x', 0},  {keys::NONE, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(screen.handle_key(step.key, h), dialogs::HelpScreen::Action::none) << step.key;
    EXPECT_EQ(screen.top, step.top) << step.key;
  }
  const view::Frame frame = screen.frame(h, 80);
  EXPECT_EQ(frame[0].text, " help");
  EXPECT_EQ(frame[3], (view::ScreenText{3, 0, "line 0", view::Role::normal}));
  // The literal is split because a hex escape takes in every hex digit after it, and would swallow
  // the "19".
  EXPECT_EQ(frame.back().text,
            " lines 1\xE2\x80\x93"
            "19 of 30 \xE2\x96\x8C j/k scroll  q back");
  // Set by hand to the lowest position, which is out of range once all 30 lines fit.
  screen.top = 11;
  screen.fit_to(40);  // a taller screen shows every line from the top
  EXPECT_EQ(screen.top, 0);
  EXPECT_EQ(screen.handle_key('q', h), dialogs::HelpScreen::Action::back);
  EXPECT_EQ(screen.handle_key(keys::ESCAPE, h), dialogs::HelpScreen::Action::back);
}

}  // namespace
