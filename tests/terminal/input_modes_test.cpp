// The search line, the command line, a pending message, and the ways out of the program.

#include <gtest/gtest.h>

#include <csignal>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

const std::string FOOTER = " page 1/1 \xE2\x96\x8C";  // " page 1/1 ▌"
const std::string UNFOLDED = "\xE2\x96\xBC";          // ▼
const std::string MIGRATED = "migrated tracked.json \xE2\x86\x92 config.json!";

bool row_has(const Session& session, int n, const std::string& text) {
  return session.row(n).find(text) != std::string::npos;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string home = session.home();
    session.write_config(config_with({
        {"editor", {home + "/.config/nvim/keys.lua", home + "/.config/nvim/init.lua"}},
        // The folder holds "ed", the base name does not: never listed by the search "ED".
        {"Shell", {home + "/.config/shared/.bashrc"}},
        {"misc", {home + "/todo.txt", home + "/notes-ED.txt"}},
    }));
    ASSERT_TRUE(start_main_screen(session));
    ASSERT_TRUE(session.wait_for_row(4, " " + UNFOLDED + " Shell/ (1 files) <"))
        << session.screen_text();
  }

  // The whole list, unfiltered, with the selection on `selected`.
  ::testing::AssertionResult shows_whole_list(int selected) {
    const bool ok = session.wait_until([&] {
      return row_has(session, 4, "Shell/ (1 files)") && row_has(session, 5, ".bashrc") &&
             row_has(session, 6, "editor/ (2 files)") && row_has(session, 9, "misc/ (2 files)") &&
             row_has(session, 11, "todo.txt") && is_selected_row(session.row(4 + selected));
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << session.screen_text();
  }

  // The list filtered by "ed", selection on row 0.
  ::testing::AssertionResult shows_filtered_list() {
    const bool ok = session.wait_until([&] {
      return session.row(4) == " " + UNFOLDED + " editor/ (2 files) <" &&
             row_has(session, 5, "init.lua") && row_has(session, 6, "keys.lua") &&
             session.row(7) == " " + UNFOLDED + " misc/ (2 files)" &&
             row_has(session, 8, "notes-ED.t") && session.row(9).empty();
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << session.screen_text();
  }

  Session session;
};

TEST_F(SearchTest, TypingFiltersEnterKeepsTheFilterEscClearsIt) {
  session.send("jj");
  ASSERT_TRUE(shows_whole_list(2));

  // "/" opens an empty search line and leaves the list and the selection alone.
  session.send("/");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /")) << session.screen_text();
  EXPECT_TRUE(shows_whole_list(2));

  session.send("ED");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /ED")) << session.screen_text();
  EXPECT_TRUE(shows_filtered_list());

  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << session.screen_text();
  EXPECT_TRUE(shows_filtered_list());

  // Keys act in normal mode again while the filter stays.
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row)) << session.screen_text();

  session.send("/");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /")) << session.screen_text();
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << session.screen_text();
  EXPECT_TRUE(shows_whole_list(0));
}

TEST_F(SearchTest, LettersAreTypedAndBackspaceRebuilds) {
  session.send("/");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /")) << session.screen_text();
  // "q", "j" and ":" are search text here; nothing matches "xqj:".
  session.send("xqj:");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /xqj:")) << session.screen_text();
  EXPECT_EQ(session.row(4), "");
  EXPECT_TRUE(session.running());

  session.send(std::string(4, BACKSPACE[0]));
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /")) << session.screen_text();
  EXPECT_TRUE(shows_whole_list(0));
  // Backspace on an empty search text keeps the search line open.
  session.send(BACKSPACE);
  session.send("ed");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /ed")) << session.screen_text();
  EXPECT_TRUE(shows_filtered_list());
}

TEST(CommandLine, TypingBackspaceAndEscape) {
  Session session;
  ASSERT_TRUE(start_main_screen(session));

  session.send(":");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :")) << session.screen_text();
  // Every printable key is text here, "q", "j", "/" and space included.
  session.send("ag q j/");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :ag q j/")) << session.screen_text();
  // Arrow keys are not typed, and do not move the selection.
  session.send(Key::down);
  session.send(BACKSPACE);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :ag q j")) << session.screen_text();
  session.send(std::string(20, BACKSPACE[0]));
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :")) << session.screen_text();
  session.send("ag work");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :ag work")) << session.screen_text();

  // Esc throws the typed command away: no group, nothing written.
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << session.screen_text();
  EXPECT_TRUE(is_selected_row(session.row(4)));
  EXPECT_EQ(session.row(5), "");
  EXPECT_EQ(session.read_config(), std::nullopt);

  // Unknown commands and upper-case Q close the line silently.
  for (const std::string command : {"Q", "frobnicate", "", "sort", "sort colour", "rm now"}) {
    session.send(":" + command);
    ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :" + command)) << session.screen_text();
    session.send(ENTER);
    ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << command << "\n" << session.screen_text();
    EXPECT_FALSE(session.contains("sort: colour"));
  }
  EXPECT_TRUE(session.running());
  EXPECT_EQ(session.read_config(), std::nullopt);
}

// Any character the terminal sends is typed whole, and Backspace takes one character back;
// config.json keeps its ASCII form.
TEST(CommandLine, TypesAnyCharacter) {
  Session session;
  ASSERT_TRUE(start_main_screen(session));
  session.send(
      ":ag Gr\xC3\xB6\xC3\x9F"
      "e caf\xC3\xA9x");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :ag Gr\xC3\xB6\xC3\x9F"
                                                "e caf\xC3\xA9x"))
      << session.screen_text();
  session.send(BACKSPACE);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :ag Gr\xC3\xB6\xC3\x9F"
                                                "e caf\xC3\xA9"))
      << session.screen_text();
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_text(UNFOLDED + " Gr\xC3\xB6\xC3\x9F"
                                               "e caf\xC3\xA9/ (0 files)"))
      << session.screen_text();
  const std::optional<std::string> saved = session.read_config();
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"Gr\\u00f6\\u00dfe caf\\u00e9\": []"), std::string::npos) << *saved;

  // The filter takes them too, lower-cased as always.
  session.send("/GR\xC3\x96\xC3\x9F");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /GR\xC3\x96\xC3\x9F")) << session.screen_text();
  EXPECT_TRUE(session.wait_until([&] {
    return row_has(session, 4,
                   "Gr\xC3\xB6\xC3\x9F"
                   "e") &&
           session.row(5).empty();
  })) << session.screen_text();
}

TEST(KeypadEnter, ActsInNoMode) {
  Session session;
  const std::string file = session.make_file("kp.conf");
  session.write_config(config_with({{"ungrouped", {file}}}, {}, NO_BACKUPS));
  ASSERT_TRUE(start_main_screen(session));
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row)) << session.screen_text();

  // Normal mode: the file row is not opened.
  session.send(Key::keypad_enter);
  // Command mode: the command does not run, and the line stays open.
  session.send(":ag kp");
  session.send(Key::keypad_enter);
  session.send("x");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " :ag kpx")) << session.screen_text();
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << session.screen_text();
  // Search mode: the search line stays open.
  session.send("/kp");
  session.send(Key::keypad_enter);
  session.send("z");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER + " /kpz")) << session.screen_text();

  EXPECT_TRUE(session.editor_calls().empty());
  EXPECT_FALSE(session.contains("kp/ (0 files)"));
  EXPECT_FALSE(session.contains("kpx/"));
}

// A message from the start (the legacy file copied over) is dismissed by one key, which
// does nothing else.
class PendingMessageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PendingMessageTest, OneKeyOnlyDismissesIt) {
  Session session;
  session.make_file(".config/stowly/tracked.json",
                    "{\"files\": [\"/nowhere/a.conf\", \"/nowhere/b.conf\"]}");
  ASSERT_TRUE(start_main_screen(session));

  // Centred on row 12 of 80 columns: one space on each side, in the highlight attribute.
  const std::string text = " " + MIGRATED + " ";
  const int length = static_cast<int>(text.size()) - 2;  // the arrow's three bytes are one
  const int column = 40 - length / 2;
  ASSERT_TRUE(session.wait_for_text(MIGRATED)) << session.screen_text();
  EXPECT_EQ(session.text_at(12, column, length), text);
  EXPECT_TRUE(session.cell(12, column).reverse);
  EXPECT_TRUE(session.cell(12, column + length - 1).reverse);
  EXPECT_FALSE(session.cell(12, column + length).reverse);

  session.send(GetParam());
  ASSERT_TRUE(session.wait_for_no_text(MIGRATED)) << session.screen_text();
  EXPECT_TRUE(session.running());
  EXPECT_EQ(session.row(23), FOOTER);            // no command or search line
  EXPECT_TRUE(is_selected_row(session.row(4)));  // the selection did not move
  EXPECT_TRUE(session.row(5).find("a.conf") != std::string::npos) << session.screen_text();

  // The next key acts as usual.
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Keys, PendingMessageTest, ::testing::Values("q", "j", " "),
                         [](const auto& info) {
                           const std::string key = info.param;
                           if (key == " ") return std::string("Space");
                           return key;
                         });

// ":" and "/" close a message and open their line at once: ":log" typed over a message is a
// command, never "log" as keys of the list and Enter on the selected file.
TEST(PendingMessage, ColonAndSlashCloseItAndOpenTheirLine) {
  Session session;
  session.write_config(config_with({{"ungrouped", {"/nowhere/a.conf"}}}));
  ASSERT_TRUE(start_main_screen(session));
  session.send("j:foo\r");
  ASSERT_TRUE(wait_for_message(session, "unknown command: foo (? lists every command)"));
  session.send(":log\r");
  ASSERT_TRUE(wait_for_message(session, "no history of a.conf")) << session.screen_text();
  EXPECT_TRUE(session.editor_calls().empty());
  session.send("/a");
  ASSERT_TRUE(session.wait_for_row(23, [](const std::string& row) {
    return row.find(" /a") != std::string::npos;
  })) << session.screen_text();
}

// A message wider than the screen is wrapped where its words meet, in one box over the list,
// and the key that dismisses it brings back the screen as it was.
TEST(LongMessage, WrapsAtWordsAndLeavesNothingBehind) {
  Session session;
  std::vector<std::string> files;
  for (int n = 0; n < 12; ++n) {
    files.push_back(session.make_file(".config/app/file-" + std::to_string(10 + n) + ".conf"));
  }
  session.write_config(config_with({{"app", files}}));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_text("app/ holds 12 files")) << session.screen_text();
  ASSERT_TRUE(session.pass_turns("x"));  // a key bound to nothing, read and slept over
  const std::string before = session.screen_text();

  // "history remote: " and the address make 88 characters: two lines, as wide as the longer.
  const std::string url =
      "ssh://git@example.invalid/home/someone/backups/configuration-history.git";
  session.send(":remote " + url + ENTER + ":remote" + ENTER);
  const int box = 2 + static_cast<int>(url.size());
  const int column = 40 - box / 2;
  const std::string first = " history remote:" + std::string(box - 16, ' ');
  ASSERT_TRUE(session.wait_until([&] {
    return session.text_at(12, column, box) == first &&
           session.text_at(13, column, box) == " " + url + " ";
  })) << session.screen_text();
  for (const int row : {12, 13}) {
    EXPECT_TRUE(session.cell(row, column).reverse && session.cell(row, column + box - 1).reverse);
    EXPECT_FALSE(session.cell(row, column - 1).reverse || session.cell(row, column + box).reverse);
  }
  EXPECT_FALSE(session.cell(11, column).reverse);
  EXPECT_FALSE(session.cell(14, column).reverse);

  session.send("x");
  EXPECT_TRUE(session.wait_until([&] { return session.screen_text() == before; }))
      << "before:\n"
      << before << "after:\n"
      << session.screen_text();
}

// Both ways out end with status 0, write nothing and give the terminal back as it was.
class QuitTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QuitTest, EndsWithStatusZeroAndTheTerminalRestored) {
  Session session;
  const std::string config = config_with({{"ungrouped", {"/nowhere/a.conf"}}});
  session.write_config(config);
  const Modes before = session.modes();
  ASSERT_TRUE(before.echo() && before.canonical());
  ASSERT_TRUE(start_main_screen(session));
  EXPECT_FALSE(session.cursor_visible());
  EXPECT_FALSE(session.modes().echo());
  EXPECT_FALSE(session.modes().canonical());

  session.send(GetParam());
  const auto status = session.wait_exit();
  ASSERT_TRUE(status) << session.screen_text();
  EXPECT_EQ(*status, exited_with(0));
  EXPECT_EQ(session.modes(), before);
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_EQ(session.read_config(), config);
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTest, ::testing::Values("q", ":q\r", ":  q  \r"),
                         [](const auto& info) {
                           const std::string way = info.param;
                           if (way == "q") return std::string("Key");
                           if (way == ":q\r") return std::string("Command");
                           return std::string("CommandWithSpaces");
                         });

// Ctrl-C typed on the terminal reaches the program as SIGINT, which ends it with the
// terminal given back first. (Signals sent to the process, in every screen, are in
// environment_test.cpp.)
TEST(Interrupt, CtrlCEndsWithTheTerminalRestored) {
  Session session;
  const Modes before = session.modes();
  ASSERT_TRUE(start_main_screen(session));
  session.send("\x03");
  const auto status = session.wait_exit();
  ASSERT_TRUE(status) << session.screen_text();
  EXPECT_EQ(*status, killed_by(SIGINT));
  EXPECT_EQ(session.modes(), before);
  EXPECT_TRUE(session.cursor_visible());
}

// ? and :help show every key and command; q and Esc come back to the list as it was.
TEST(Help, QuestionMarkListsEveryKeyAndCommandAndQComesBack) {
  Session session;
  ASSERT_TRUE(start_main_screen(session));
  session.send("?");
  ASSERT_TRUE(session.wait_for_row(0, " help")) << session.screen_text();
  EXPECT_EQ(session.row(3), " main screen");
  EXPECT_TRUE(session.contains("  j/Down                move the selection down"))
      << session.screen_text();
  EXPECT_TRUE(session.contains("  ?                     every key and command"));
  EXPECT_TRUE(session.cell(3, 1).bold);
  // The last command and the history's keys are further down.
  session.send("G");
  ASSERT_TRUE(
      session.wait_for_text("  r                     restore the selected version (asks first)"))
      << session.screen_text();
  session.send("g");
  ASSERT_TRUE(session.wait_for_row(3, " main screen")) << session.screen_text();
  session.send(" ");  // a page down: the end of the commands
  EXPECT_TRUE(
      session.wait_for_text("  :help                 every key and command (also the key ?)"))
      << session.screen_text();
  session.send("q");
  ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << session.screen_text();
  EXPECT_EQ(session.row(4), " " + UNFOLDED + " ungrouped/ (0 files) <");

  ASSERT_TRUE(type_command(session, "help"));
  ASSERT_TRUE(session.wait_for_row(0, " help")) << session.screen_text();
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(23, FOOTER)) << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
