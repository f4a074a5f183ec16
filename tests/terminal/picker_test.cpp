// The file picker as the user sees it: listing order, attributes, moving between folders,
// and scrolling a long folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

const std::string LIGHT_RULE = "\xE2\x94\x80";  // ─
constexpr int GROUP_COLOR = 17;
constexpr int GREEN = 2;

::testing::AssertionResult shows_picker(Session& session, const std::string& folder) {
  if (session.wait_for_row(0, " pick a file: " + folder)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no picker on " << folder << "\n"
                                       << session.screen_text();
}

// The labels of the entries on screen, from row 3 down.
std::vector<std::string> labels(const Session& session) {
  std::vector<std::string> out;
  for (int n = 3; n < session.rows(); ++n) {
    if (session.row(n).empty()) break;
    std::string label = session.text_at(n, 2);  // past a tracked file's mark
    label.erase(label.find_last_not_of(' ') + 1);
    out.push_back(label);
  }
  return out;
}

// Waits until the entry on screen row `row` has `label` and the selection.
::testing::AssertionResult selected_at(Session& session, int row, const std::string& label) {
  if (session.wait_until(
          [&] { return session.row(row) == "  " + label && session.cell(row, 2).reverse; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\"" << label << "\" not selected on row " << row << "\n"
                                       << session.screen_text();
}

using Labels = std::vector<std::string>;

TEST(Picker, ListsFoldersFirstAndMovesBetweenFolders) {
  Session session;
  const std::string config_dir = session.home() + "/.config";
  session.make_file(".config/app/init.lua");
  session.make_file(".config/mix/Zeta");
  session.make_file(".config/mix/alpha");
  session.make_file(".config/mix/beta/inside");
  ASSERT_EQ(::symlink((config_dir + "/app").c_str(), (config_dir + "/applink").c_str()), 0);
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(type_command(session, "ac"));
  ASSERT_TRUE(shows_picker(session, config_dir));
  EXPECT_EQ(session.row(1), " enter=open/select  q=cancel  backspace=up");
  EXPECT_EQ(session.row(2), repeat(LIGHT_RULE, 80));
  // A link to a folder is listed, and marked, as a folder.
  EXPECT_EQ(labels(session), (Labels{"../", "app/", "applink/", "mix/", "stowly/"}));
  EXPECT_TRUE(session.cell(0, 1).bold);
  EXPECT_TRUE(session.cell(3, 2).reverse);
  const Cell folder = session.cell(4, 2);
  EXPECT_TRUE(folder.bold);
  EXPECT_FALSE(folder.reverse);
  EXPECT_EQ(folder.fg_index, GROUP_COLOR);

  session.send("jjj");
  ASSERT_TRUE(selected_at(session, 6, "mix/"));
  session.send(ENTER);
  ASSERT_TRUE(shows_picker(session, config_dir + "/mix"));
  EXPECT_EQ(labels(session), (Labels{"../", "beta/", "alpha", "Zeta"}));
  ASSERT_TRUE(selected_at(session, 3, "../"));
  const Cell file = session.cell(5, 2);
  EXPECT_FALSE(file.bold || file.reverse);
  EXPECT_TRUE(file.fg_default);

  // Enter on "../" lists the parent, selection back on the first entry.
  session.send(ENTER);
  ASSERT_TRUE(shows_picker(session, config_dir));
  ASSERT_TRUE(selected_at(session, 3, "../"));

  // Entering the link shows its target; Backspace goes to the target's parent.
  session.send("jj");
  ASSERT_TRUE(selected_at(session, 5, "applink/"));
  session.send(ENTER);
  ASSERT_TRUE(shows_picker(session, config_dir + "/app"));
  EXPECT_EQ(labels(session), (Labels{"../", "init.lua"}));
  session.send(BACKSPACE);
  ASSERT_TRUE(shows_picker(session, config_dir));

  // Backspace climbs by the path alone, onto the folder it left, and stays at the root.
  session.send(BACKSPACE);
  ASSERT_TRUE(shows_picker(session, session.home()));
  session.send(BACKSPACE);
  ASSERT_TRUE(shows_picker(session, "/tmp"));
  session.send(BACKSPACE);
  ASSERT_TRUE(shows_picker(session, "/"));
  ASSERT_TRUE(session.wait_until([&] {
    for (int n = 3; n < session.rows(); ++n) {
      if (session.row(n) == "  tmp/") return session.cell(n, 2).reverse;
    }
    return false;
  })) << session.screen_text();
  session.send(BACKSPACE);
  ASSERT_TRUE(selected_at(session, 3, "../"));
  EXPECT_EQ(session.row(0), " pick a file: /");

  session.send("q");
  ASSERT_TRUE(session.wait_for_row(23, is_plain_footer)) << session.screen_text();
  EXPECT_EQ(session.read_config(), std::nullopt);
}

TEST(Picker, LongFolderScrollsByOneRow) {
  Session session;
  const std::string config_dir = session.home() + "/.config";
  for (int n = 1; n <= 30; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, ".config/many/file-%02d", n);
    session.make_file(name);
  }
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(type_command(session, "ac"));
  ASSERT_TRUE(shows_picker(session, config_dir));
  session.send("j");
  ASSERT_TRUE(selected_at(session, 4, "many/"));
  session.send(ENTER);
  ASSERT_TRUE(shows_picker(session, config_dir + "/many"));

  // 19 rows of list, rows 3 to 21; the last two rows stay blank.
  EXPECT_EQ(session.row(21), "  file-18");
  EXPECT_EQ(session.row(22), "");
  EXPECT_EQ(session.row(23), "");

  session.send(std::string(18, 'j'));
  ASSERT_TRUE(selected_at(session, 21, "file-18"));
  EXPECT_EQ(session.row(3), "  ../");
  session.send("j");
  ASSERT_TRUE(selected_at(session, 21, "file-19"));
  EXPECT_EQ(session.row(3), "  file-01");
  EXPECT_EQ(session.row(22), "");

  // Up again: the list stays put until the selection reaches its top, then follows.
  session.send(std::string(18, 'k'));
  ASSERT_TRUE(selected_at(session, 3, "file-01"));
  EXPECT_EQ(session.row(21), "  file-19");
  session.send(Key::up);
  ASSERT_TRUE(selected_at(session, 3, "../"));
  EXPECT_EQ(session.row(21), "  file-18");

  // Past the end the selection stays on the last entry.
  session.send(std::string(40, 'j'));
  ASSERT_TRUE(selected_at(session, 21, "file-30"));
  EXPECT_EQ(session.row(3), "  file-12");
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(23, is_plain_footer)) << session.screen_text();
}

TEST(Picker, MarksTrackedFilesJumpsByTypingAndClimbsBackOntoTheFolderLeft) {
  Session session;
  const std::string app = session.home() + "/.config/app";
  const std::string tracked = session.make_file(".config/app/init.lua");
  session.make_file(".config/app/notes");
  session.make_file(".config/app/zsh_extra");
  const std::string first = "a-rather-long-folder-name-for-a-test";
  const std::string second = "and-another-long-folder-name-below-it";
  session.make_file(".config/app/" + first + "/" + second + "/leaf");
  session.write_config(config_with({{"g", {tracked}}}));
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(type_command(session, "ac"));
  ASSERT_TRUE(shows_picker(session, session.home() + "/.config"));
  session.send("a");
  ASSERT_TRUE(selected_at(session, 4, "app/"));
  session.send(ENTER);
  ASSERT_TRUE(shows_picker(session, app));
  EXPECT_EQ(labels(session), (Labels{"../", first + "/", "init.lua", "notes", "zsh_extra"}));
  EXPECT_EQ(session.row(5), "\xE2\x9C\x93 init.lua");  // ✓
  EXPECT_EQ(session.cell(5, 0).fg_index, GREEN);
  EXPECT_EQ(session.cell(6, 0).text, " ");

  session.send("zs");
  ASSERT_TRUE(selected_at(session, 7, "zsh_extra"));
  session.send(Key::up);
  ASSERT_TRUE(selected_at(session, 6, "notes"));

  // A folder too deep for the row keeps its end, and the hint under it stays whole.
  session.send("a");
  ASSERT_TRUE(selected_at(session, 4, first + "/"));
  session.send(ENTER);
  ASSERT_TRUE(selected_at(session, 3, "../"));
  session.send("a");
  ASSERT_TRUE(selected_at(session, 4, second + "/"));
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(0, [&](const std::string& row) {
    return row.ends_with("/" + second);
  })) << session.screen_text();
  EXPECT_TRUE(session.row(0).starts_with(" pick a file: \xE2\x80\xA6")) << session.row(0);
  // It fills the row but its last column, where a terminal would wrap it.
  EXPECT_NE(session.text_at(0, 78, 1), " ");
  EXPECT_EQ(session.text_at(0, 79, 1), " ");
  EXPECT_EQ(session.row(1), " enter=open/select  q=cancel  backspace=up");

  session.send(BACKSPACE);
  ASSERT_TRUE(selected_at(session, 4, second + "/"));
  session.send(BACKSPACE);
  ASSERT_TRUE(shows_picker(session, app));
  ASSERT_TRUE(selected_at(session, 4, first + "/"));
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(23, is_plain_footer)) << session.screen_text();
}

}  // namespace
}  // namespace term_test
