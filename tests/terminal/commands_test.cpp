// Commands typed on the command line: tracking files through the picker, removing them,
// the group commands, sorting, and the picker's start folder.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

// Drives the program through a terminal session as a user would and checks what typed commands do
// to the list on screen and to the saved configuration. Each test writes a configuration, starts
// the main screen, sends keys, waits for the rows they should produce and then compares rows,
// selection and file text. The waits come before the plain checks because the program redraws in
// its own time. List rows begin at screen row 4, so expected row numbers come from counting groups
// and files down from there.
const std::string BAR = "\xE2\x96\x8C";       // ▌
const std::string UNFOLDED = "\xE2\x96\xBC";  // ▼

// Builds the whole text of an unfolded group's row: group_row("work", 1) gives " ▼ work/ (1
// files)", plural even for one file, and a selected row ends in " <".
std::string group_row(const std::string& name, int files, bool selected = false) {
  return " " + UNFOLDED + " " + name + "/ (" + std::to_string(files) + " files)" +
         (selected ? " <" : "");
}

// Looks at the row as it is now, without waiting, so call it after a wait has settled the screen
// or inside wait_until.
bool row_has(const Session& session, int n, const std::string& text) {
  return session.row(n).find(text) != std::string::npos;
}

// Waits for the picker showing `folder`.
::testing::AssertionResult shows_picker(Session& session, const std::string& folder) {
  if (session.wait_for_row(0, " pick a file: " + folder)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no picker on " << folder << "\n"
                                       << session.screen_text();
}

// Waits until the picker's entry `index` (on a screen that has not scrolled) is selected.
::testing::AssertionResult picker_selects(Session& session, int index, const std::string& label) {
  // Entry 0 is on screen row 3 and labels start at column 2, so entry 3 is looked for on row 6.
  // Label and reverse video are read in the same poll, since the label alone is there before the
  // selection reaches it.
  if (session.wait_until([&] {
        return session.row(3 + index) == "  " + label && session.cell(3 + index, 2).reverse;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "entry " << index << " \"" << label << "\" not selected\n"
                                       << session.screen_text();
}

// Lays out a small .config folder before the program starts: app/init.lua to reach through a
// folder, zeta.conf to choose directly. GoogleTest builds a new fixture for each test, so no
// session carries over.
class AddConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_lua = session.make_file(".config/app/init.lua", "-- init\n");
    zeta = session.make_file(".config/zeta.conf", "z = 1\n");
    config_dir = session.home() + "/.config";
  }

  Session session;
  std::string init_lua;
  std::string zeta;
  std::string config_dir;
};

TEST_F(AddConfigTest, TracksTheChosenFileInUngroupedAndInANewGroup) {
  session.write_config(config_with({{"ungrouped", {}}}));
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(type_command(session, "ac"));
  ASSERT_TRUE(shows_picker(session, config_dir));
  // Folders first, the configuration folder among them, then files.
  EXPECT_EQ(session.row(3), "  ../");
  EXPECT_EQ(session.row(4), "  app/");
  EXPECT_EQ(session.row(5), "  stowly/");
  EXPECT_EQ(session.row(6), "  zeta.conf");
  // The picker opens on entry 0, "../", so three steps down reach entry 3.
  session.send("jjj");
  ASSERT_TRUE(picker_selects(session, 3, "zeta.conf"));
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(5, [](const std::string& row) {
    return row.find("zeta.conf") != std::string::npos;
  })) << session.screen_text();
  // The selection is on the file just added, ready for Enter.
  EXPECT_EQ(session.row(4), group_row("ungrouped", 1));
  EXPECT_TRUE(is_selected_row(session.row(5))) << session.screen_text();
  // The brackets on both sides are part of the text looked for, so a second entry in the group
  // would fail the check too.
  EXPECT_NE(session.read_config()->find("\"ungrouped\": [\n      " + json_string(zeta) + "\n    ]"),
            std::string::npos)
      << *session.read_config();

  // A group that does not exist yet is made for the file, after the others.
  ASSERT_TRUE(type_command(session, "ac work"));
  ASSERT_TRUE(shows_picker(session, config_dir));
  // A newly opened picker and a newly entered folder both start on "../", so a single j selects
  // entry 1 in each.
  session.send("j");
  ASSERT_TRUE(picker_selects(session, 1, "app/"));
  session.send(ENTER);
  ASSERT_TRUE(shows_picker(session, config_dir + "/app"));
  EXPECT_EQ(session.row(4), "  init.lua");
  session.send("j");
  ASSERT_TRUE(picker_selects(session, 1, "init.lua"));
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(6, group_row("work", 1))) << session.screen_text();
  EXPECT_TRUE(row_has(session, 7, "init.lua"));
  EXPECT_NE(session.read_config()->find("\"work\": [\n      " + json_string(init_lua) + "\n    ]"),
            std::string::npos)
      << *session.read_config();
}

TEST_F(AddConfigTest, QAndEscCancelThePicker) {
  const std::string config = config_with({{"ungrouped", {}}});
  session.write_config(config);
  ASSERT_TRUE(start_main_screen(session));
  // Both keys run in one session, so the second round also shows that the picker opens again after
  // a cancel.
  for (const char* key : {"q", ESC}) {
    ASSERT_TRUE(type_command(session, "ac"));
    ASSERT_TRUE(shows_picker(session, config_dir));
    session.send("jjj");  // a file is highlighted, and still nothing is chosen
    ASSERT_TRUE(picker_selects(session, 3, "zeta.conf"));
    session.send(key);
    ASSERT_TRUE(session.wait_for_row(23, is_plain_footer)) << session.screen_text();
    EXPECT_EQ(session.row(4), group_row("ungrouped", 0, true));
    EXPECT_TRUE(session.running());
  }
  EXPECT_EQ(session.read_config(), config);
}

TEST(RemoveConfig, LastRowTakesTheSelectionBackAndThePageFollows) {
  Session session;
  std::vector<std::string> files;
  // Ten files and their group row make eleven list rows, and a page holds ten, so the last file
  // falls alone on page 2. Single digits keep name order the same as number order.
  for (int n = 0; n < 10; ++n) files.push_back("/nowhere/f" + std::to_string(n) + ".conf");
  session.write_config(config_with({{"ungrouped", files}}));
  ASSERT_TRUE(start_main_screen(session));

  // Row 10, alone on page 2, which names the group it is in.
  session.send(std::string(10, 'j'));
  ASSERT_TRUE(session.wait_for_row(23, " page 2/2 \xC2\xB7 in ungrouped/ " + BAR))
      << session.screen_text();
  ASSERT_TRUE(is_selected_row(session.row(4)) && row_has(session, 4, "f9.conf"))
      << session.screen_text();

  ASSERT_TRUE(run_command(session, "rm"));
  ASSERT_TRUE(session.wait_for_row(23, " page 1/1 " + BAR)) << session.screen_text();
  // f8.conf is now the last of ten rows, index 9, which is screen row 4 + 9 = 13.
  EXPECT_TRUE(is_selected_row(session.row(13)) && row_has(session, 13, "f8.conf"))
      << session.screen_text();
  EXPECT_EQ(session.row(4), group_row("ungrouped", 9));
  const std::string saved = *session.read_config();
  EXPECT_EQ(saved.find("f9.conf"), std::string::npos) << saved;
  EXPECT_NE(saved.find("f8.conf"), std::string::npos) << saved;

  // On a group row, rm says what it needs and writes nothing.
  session.send(std::string(9, 'k'));
  ASSERT_TRUE(session.wait_for_row(4, group_row("ungrouped", 9, true))) << session.screen_text();
  ASSERT_TRUE(run_command(session, "rm"));
  EXPECT_TRUE(wait_for_message(session, ":rm stops tracking a file: select a file row"));
  EXPECT_EQ(session.row(4), group_row("ungrouped", 9, true));
  EXPECT_EQ(session.read_config(), saved);
}

TEST(GroupCommands, AddMoveAndRemoveGroupsOnScreenAndInTheFile) {
  Session session;
  session.write_config(config_with({{"ungrouped", {"/nowhere/a.conf", "/nowhere/b.conf"}}}));
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(run_command(session, "ag work"));
  ASSERT_TRUE(session.wait_for_row(7, group_row("work", 0))) << session.screen_text();
  EXPECT_NE(session.read_config()->find("\"work\": []"), std::string::npos);

  // mg acts on the selected file, so a.conf has to be selected first.
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  ASSERT_TRUE(run_command(session, "mg work"));
  ASSERT_TRUE(session.wait_for_row(4, group_row("ungrouped", 1))) << session.screen_text();
  EXPECT_TRUE(row_has(session, 5, "b.conf"));
  EXPECT_EQ(session.row(6), group_row("work", 1));
  EXPECT_TRUE(row_has(session, 7, "a.conf"));
  // One search text spans both groups, which checks their order in the file as well as each
  // complete list.
  EXPECT_NE(session.read_config()->find("\"ungrouped\": [\n      \"/nowhere/b.conf\"\n    ],\n"
                                        "    \"work\": [\n      \"/nowhere/a.conf\"\n    ]"),
            std::string::npos)
      << *session.read_config();

  // Removing the group hands its files to "ungrouped", after the ones it holds.
  ASSERT_TRUE(run_command(session, "rg work"));
  ASSERT_TRUE(session.wait_for_row(4, group_row("ungrouped", 2))) << session.screen_text();
  EXPECT_EQ(session.row(7), "");
  // The file keeps the order of arrival, b.conf then a.conf, while the screen sorts by name and
  // shows a.conf first.
  EXPECT_NE(session.read_config()->find(
                "\"ungrouped\": [\n      \"/nowhere/b.conf\",\n      \"/nowhere/a.conf\"\n    ]\n"),
            std::string::npos)
      << *session.read_config();

  // Spaces inside a name are kept; "ungrouped" cannot be removed. The selection stays on
  // a.conf, which it followed through the move and the removal, as the rows shift under it.
  ASSERT_TRUE(run_command(session, "ag a  b"));
  // The new group is shown above "ungrouped", pushing that row from 4 to 5 and a.conf from 5 to 6.
  ASSERT_TRUE(session.wait_for_row(4, group_row("a  b", 0))) << session.screen_text();
  ASSERT_TRUE(run_command(session, "rg ungrouped"));
  EXPECT_TRUE(wait_for_message(session, "ungrouped cannot be removed"));
  EXPECT_EQ(session.row(5), group_row("ungrouped", 2));
  EXPECT_TRUE(is_selected_row(session.row(6)) && row_has(session, 6, "a.conf"))
      << session.screen_text();
  EXPECT_NE(session.read_config()->find("\"a  b\": []"), std::string::npos);
}

TEST(SortCommands, SortAndReverseReorderTheFilesAndTheHeader) {
  Session session;
  // Ascending, name gives a, b, c; size gives b, c, a (10, 500, 3000 bytes); date gives a, c, b
  // (2020, 2021, 2022). The configuration lists c, a, b, which matches none of the orders expected
  // below.
  const std::string a = session.make_file("a.conf", std::string(3000, 'a'));
  const std::string b = session.make_file("b.conf", std::string(10, 'b'));
  const std::string c = session.make_file("c.conf", std::string(500, 'c'));
  set_mtime(a, 2020, 1, 1, 0, 0);
  set_mtime(b, 2022, 1, 1, 0, 0);
  set_mtime(c, 2021, 1, 1, 0, 0);
  session.write_config(config_with({{"ungrouped", {c, a, b}}}));
  ASSERT_TRUE(start_main_screen(session));
  const std::string config_text = "config dir: " + session.home() + "/.config";
  // The header is right-aligned on 80 columns, with two blanks after the config text and three
  // between it and the sort text. A 30-character config text would start at column 48, and "sort:
  // name (asc)", 16 characters, at column 29.
  const int config_column = 80 - static_cast<int>(config_text.size()) - 2;

  const auto order_is = [&](const std::string& first, const std::string& second,
                            const std::string& third, const std::string& sort_text) {
    const int sort_column =
        80 - static_cast<int>(config_text.size()) - static_cast<int>(sort_text.size()) - 5;
    // Rows and header must agree within one poll, so that a half-drawn screen does not pass.
    return session.wait_until([&] {
      return row_has(session, 5, first) && row_has(session, 6, second) &&
             row_has(session, 7, third) &&
             session.text_at(1, sort_column, static_cast<int>(sort_text.size())) == sort_text &&
             session.text_at(1, config_column) == config_text + "  ";
    });
  };
  ASSERT_TRUE(order_is("a.conf", "b.conf", "c.conf", "sort: name (asc)")) << session.screen_text();

  ASSERT_TRUE(run_command(session, "sort size"));
  ASSERT_TRUE(order_is("b.conf", "c.conf", "a.conf", "sort: size (asc)")) << session.screen_text();
  EXPECT_NE(session.read_config()->find("\"sort_mode\": \"size\",\n  \"sort_order\": \"asc\""),
            std::string::npos);

  ASSERT_TRUE(run_command(session, "reverse"));
  ASSERT_TRUE(order_is("a.conf", "c.conf", "b.conf", "sort: size (desc)")) << session.screen_text();
  EXPECT_NE(session.read_config()->find("\"sort_order\": \"desc\""), std::string::npos);

  // Outer spaces are dropped and the run of spaces only separates word and argument.
  ASSERT_TRUE(run_command(session, "  sort   date  "));
  // Choosing a mode keeps the descending order set by the earlier reverse, hence newest first:
  // 2022, 2021, 2020.
  ASSERT_TRUE(order_is("b.conf", "c.conf", "a.conf", "sort: date (desc)")) << session.screen_text();
  ASSERT_TRUE(run_command(session, "reverse"));
  ASSERT_TRUE(order_is("a.conf", "c.conf", "b.conf", "sort: date (asc)")) << session.screen_text();

  // An unknown mode changes nothing.
  const std::string saved = *session.read_config();
  ASSERT_TRUE(run_command(session, "sort colour"));
  ASSERT_TRUE(order_is("a.conf", "c.conf", "b.conf", "sort: date (asc)")) << session.screen_text();
  EXPECT_EQ(session.read_config(), saved);
}

}  // namespace
}  // namespace term_test
