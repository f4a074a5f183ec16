// Moving the selection over pages, and folding groups from the keyboard.

#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

const std::string FOLDED = "\xE2\x96\xB6";    // ▶
const std::string UNFOLDED = "\xE2\x96\xBC";  // ▼

std::string numbered_file(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/nowhere/f%02d.conf", n);
  return name;
}

// The screen row that carries the selection marker, or -1.
int selected_screen_row(const Session& session) {
  for (int n = 4; n < session.rows() - 2; ++n) {
    if (is_selected_row(session.row(n))) return n;
  }
  return -1;
}

// Waits until the selection marker is on `screen_row` and the footer reads `footer`.
::testing::AssertionResult shows(Session& session, int screen_row, const std::string& footer) {
  const bool ok = session.wait_until([&] {
    return selected_screen_row(session) == screen_row && session.row(session.rows() - 1) == footer;
  });
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "wanted the selection on row " << screen_row << " and " << footer << "\n"
         << session.screen_text();
}

// Sends `keys`, then opens and closes the command line, so that every key before it has
// been handled when this returns.
::testing::AssertionResult settle_after(Session& session, const std::string& keys) {
  session.send(keys + ":");
  if (!session.wait_for_row(session.rows() - 1,
                            [](const std::string& row) { return ends_with(row, " :"); })) {
    return ::testing::AssertionFailure() << "command line did not open\n" << session.screen_text();
  }
  session.send(ESC);
  if (!session.wait_for_row(session.rows() - 1,
                            [](const std::string& row) { return !ends_with(row, " :"); })) {
    return ::testing::AssertionFailure() << "command line did not close\n" << session.screen_text();
  }
  return ::testing::AssertionSuccess();
}

TEST(Navigation, PagesFollowTheSelectionAcross25Rows) {
  Session session;
  std::vector<std::string> files;
  for (int n = 1; n <= 24; ++n) files.push_back(numbered_file(n));
  session.write_config(config_with({{"ungrouped", files}}));
  ASSERT_TRUE(start_main_screen(session));
  const std::string page1 = " page 1/3" + FOOTER_BAR;
  // Pages after the first start inside the group, and name it.
  const std::string page2 = " page 2/3 \xC2\xB7 in ungrouped/" + FOOTER_BAR;
  const std::string page3 = " page 3/3 \xC2\xB7 in ungrouped/" + FOOTER_BAR;
  ASSERT_TRUE(shows(session, 4, page1));

  // "k" on row 0 changes nothing.
  ASSERT_TRUE(settle_after(session, "k"));
  ASSERT_TRUE(shows(session, 4, page1));

  session.send(std::string(9, 'j'));
  ASSERT_TRUE(shows(session, 13, page1));  // row 9, the last of page 1
  EXPECT_NE(session.row(13).find("f09.conf"), std::string::npos);

  session.send("j");
  ASSERT_TRUE(shows(session, 4, page2));  // row 10 leads page 2
  EXPECT_NE(session.row(4).find("f10.conf"), std::string::npos);
  EXPECT_NE(session.row(13).find("f19.conf"), std::string::npos);

  session.send("k");
  ASSERT_TRUE(shows(session, 13, page1));
  EXPECT_NE(session.row(4).find("ungrouped/ (24 files)"), std::string::npos);

  // The arrow keys move the same way.
  session.send(Key::down);
  ASSERT_TRUE(shows(session, 4, page2));
  session.send(Key::up);
  ASSERT_TRUE(shows(session, 13, page1));

  // To the last row and past it: the last page holds rows 20 to 24.
  session.send(std::string(30, 'j'));
  ASSERT_TRUE(shows(session, 8, page3));
  EXPECT_NE(session.row(8).find("f24.conf"), std::string::npos);
  EXPECT_EQ(session.row(9), "");
  ASSERT_TRUE(settle_after(session, "j"));
  ASSERT_TRUE(shows(session, 8, page3));
}

// The keys people know from pagers and editors, over 25 rows on pages of ten.
TEST(Navigation, JumpsToEitherEndAndByAPage) {
  Session session;
  std::vector<std::string> files;
  for (int n = 1; n <= 24; ++n) files.push_back(numbered_file(n));
  session.write_config(config_with({{"ungrouped", files}}));
  ASSERT_TRUE(start_main_screen(session));
  const std::string in_group = " \xC2\xB7 in ungrouped/";
  struct Step {
    std::string keys;
    int screen_row;
    std::string footer;
  };
  const Step steps[] = {
      {"G", 8, " page 3/3" + in_group},        // the last row, 24
      {"g", 4, " page 1/3"},                   // row 0
      {"\x1bOF", 8, " page 3/3" + in_group},   // End
      {"\x1bOH", 4, " page 1/3"},              // Home
      {"\x1b[6~", 4, " page 2/3" + in_group},  // PageDown: row 10
      {"jj\x06", 6, " page 3/3" + in_group},   // Ctrl-F from row 12: row 22
      {"\x06", 8, " page 3/3" + in_group},     // and no further than the last
      {"\x1b[5~", 8, " page 2/3" + in_group},  // PageUp: row 14
      {"\x02\x02", 4, " page 1/3"},            // Ctrl-B twice: row 0 at most
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.footer);
    session.send(step.keys);
    ASSERT_TRUE(shows(session, step.screen_row, step.footer + FOOTER_BAR));
  }
}

// "fit": as many rows as leave the description shown, at every size; the selected row is
// always drawn.
TEST(Navigation, FitPagesFillTheScreenAboveTheDescription) {
  for (const auto& [rows, cols] : {std::pair{15, 60}, std::pair{24, 80}, std::pair{50, 160}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    Session session(rows, cols);
    std::vector<std::string> files;
    for (int n = 1; n <= 60; ++n) files.push_back(numbered_file(n));
    session.write_config(
        config_with({{"ungrouped", files}}, {}, "\"settings\": {\"page_rows\": \"fit\"}"));
    ASSERT_TRUE(start_main_screen(session));
    const int per_page = rows - 10;
    // The last row of the first page, then the first of the second.
    session.send(std::string(static_cast<std::size_t>(per_page - 1), 'j'));
    ASSERT_TRUE(session.wait_until([&] { return selected_screen_row(session) == 3 + per_page; }))
        << session.screen_text();
    // The description under the list still names it.
    EXPECT_TRUE(session.wait_for_text(numbered_file(per_page - 1))) << session.screen_text();
    session.send("j");
    ASSERT_TRUE(session.wait_until([&] { return selected_screen_row(session) == 4; }))
        << session.screen_text();
    EXPECT_TRUE(session.row(rows - 1).rfind(" page 2/", 0) == 0) << session.row(rows - 1);
  }
}

TEST(Navigation, EmptyListIgnoresMovementAndFolding) {
  Session session;
  session.write_config("{\"groups\": {}}");
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(settle_after(session, std::string("jk ") + ENTER));
  EXPECT_EQ(session.row(4), "");
  EXPECT_EQ(session.row(23), " page 1/1" + FOOTER_BAR);
  EXPECT_EQ(session.read_config(), "{\"groups\": {}}");  // nothing was written
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

TEST(Folding, SpaceAndEnterFoldAGroupRowAndSaveIt) {
  Session session;
  const std::vector<std::string> editor = {"/nowhere/a.conf", "/nowhere/b.conf"};
  session.write_config(config_with({{"editor", editor}, {"ungrouped", {"/nowhere/c.conf"}}}));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_row(4, " " + UNFOLDED + " editor/ (2 files) <"));
  EXPECT_EQ(session.row(7), " " + UNFOLDED + " ungrouped/ (1 files)");

  session.send(" ");
  ASSERT_TRUE(session.wait_for_row(4, " " + FOLDED + " editor/ (2 files) <"))
      << session.screen_text();
  EXPECT_EQ(session.row(5), " " + UNFOLDED + " ungrouped/ (1 files)");
  EXPECT_NE(session.row(6).find("c.conf"), std::string::npos);
  EXPECT_NE(session.read_config()->find("\"collapsed_groups\": [\n    \"editor\"\n  ],"),
            std::string::npos)
      << *session.read_config();

  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(4, " " + UNFOLDED + " editor/ (2 files) <"))
      << session.screen_text();
  EXPECT_NE(session.row(5).find("a.conf"), std::string::npos);
  EXPECT_NE(session.read_config()->find("\"collapsed_groups\": [],"), std::string::npos)
      << *session.read_config();

  // Space on a file row does nothing and writes nothing.
  const std::string saved = *session.read_config();
  ASSERT_TRUE(settle_after(session, "j "));
  EXPECT_TRUE(is_selected_row(session.row(5))) << session.screen_text();
  EXPECT_EQ(session.row(4), " " + UNFOLDED + " editor/ (2 files)");
  EXPECT_EQ(session.read_config(), saved);
}

TEST(Folding, FoldedGroupFromTheFileStartsFoldedAndUnfolds) {
  Session session;
  session.write_config(
      config_with({{"editor", {"/nowhere/a.conf"}}, {"ungrouped", {}}}, {"editor"}));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_row(4, " " + FOLDED + " editor/ (1 files) <"))
      << session.screen_text();
  EXPECT_EQ(session.row(5), " " + UNFOLDED + " ungrouped/ (0 files)");
  session.send(" ");
  ASSERT_TRUE(session.wait_for_row(4, " " + UNFOLDED + " editor/ (1 files) <"))
      << session.screen_text();
  EXPECT_NE(session.row(5).find("a.conf"), std::string::npos);
}

}  // namespace
}  // namespace term_test
