// The main screen as a terminal shows it: header texts at their columns, rules, rows,
// footer, attributes, and screens of other sizes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../needs.h"
#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

const std::string RULE_PIECE = "\xE2\x95\x90";  // ═
const std::string UNFOLDED = "\xE2\x96\xBC";    // ▼
constexpr int HIGHLIGHT_COLOR = 16;             // the first custom color: "highlight"
constexpr int GROUP_COLOR = 17;                 // the second: "group"
constexpr int RED = 1;

struct HeaderColumns {
  int sort;
  int config;
};

// Where the sort and config-dir texts go on a screen `width` columns wide.
HeaderColumns header_columns(int width, const std::string& sort, const std::string& config) {
  const int sort_length = static_cast<int>(sort.size());
  const int config_length = static_cast<int>(config.size());
  return {width - config_length - sort_length - 5, width - config_length - 2};
}

TEST(MainScreen, FirstFrameOnAnEmptyStartAt80x24) {
  Session session;
  const Modes before = session.modes();
  ASSERT_TRUE(start_main_screen(session));

  const std::string sort = "sort: name (asc)";
  const std::string config = "config dir: " + session.home() + "/.config";
  const HeaderColumns at = header_columns(80, sort, config);
  ASSERT_TRUE(session.wait_for_row(1, [&](const std::string& row) {
    return row.find(config) != std::string::npos;
  })) << session.screen_text();

  EXPECT_EQ(session.row(0), " stowly");
  EXPECT_EQ(session.text_at(1, 0, at.sort), " previous: {none}" + std::string(at.sort - 17, ' '));
  EXPECT_EQ(session.text_at(1, at.sort, static_cast<int>(sort.size())), sort);
  EXPECT_EQ(session.text_at(1, at.sort + static_cast<int>(sort.size()), 3), "   ");
  EXPECT_EQ(session.text_at(1, at.config), config + "  ");  // ends in column W - 3
  EXPECT_EQ(session.row(2), repeat(RULE_PIECE, 79));
  EXPECT_EQ(session.row(3), "");
  EXPECT_EQ(session.row(4), " " + UNFOLDED + " ungrouped/ (0 files) <");
  // The list's own rows stay empty; under them, a blank row, then how to start.
  for (int n = 5; n < 15; ++n) EXPECT_EQ(session.row(n), "") << "row " << n;
  EXPECT_EQ(session.row(15), " nothing tracked yet: :ac picks a file to track, ? shows every key");
  for (int n = 16; n < 22; ++n) EXPECT_EQ(session.row(n), "") << "row " << n;
  EXPECT_EQ(session.row(22), repeat(RULE_PIECE, 79));
  EXPECT_EQ(session.row(23), " page 1/1" + FOOTER_BAR);

  const Cell title = session.cell(0, 1);
  EXPECT_TRUE(title.bold);
  EXPECT_EQ(title.fg_index, GROUP_COLOR);
  const Cell rule = session.cell(2, 0);
  EXPECT_FALSE(rule.bold || rule.reverse);
  EXPECT_TRUE(rule.fg_default && rule.bg_default);
  EXPECT_FALSE(session.cursor_visible());

  // Nothing was changed, so nothing is written, and the folder is made all the same.
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
  EXPECT_EQ(session.read_config(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(session.config_folder()));
  EXPECT_EQ(session.modes(), before);
}

class ColumnWidthTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ColumnWidthTest, FileRowsUseTheWidthsColumns) {
  const auto [width, column_width] = GetParam();
  Session session(24, width);
  const std::string long_name = session.make_file(
      ".config/some-application/a-rather-long-file-name-for-columns.conf", std::string(2048, 'x'));
  const std::string settings =
      session.make_file(".config/some-application/settings.conf", std::string(1536, 'y'));
  set_mtime(long_name, 2021, 3, 4, 5, 6);
  set_mtime(settings, 2023, 11, 30, 23, 59);
  session.write_config(config_with({{"editor", {settings, long_name}}}));
  ASSERT_TRUE(start_main_screen(session));

  const auto file_row = [&](const std::string& path, const std::string& time,
                            const std::string& size) {
    return "   " + column(base_name(path), column_width) + " | " +
           column(folder_of(path), column_width) + " | " + time + " | " + size;
  };
  ASSERT_TRUE(session.wait_for_row(4, " " + UNFOLDED + " editor/ (2 files) <"))
      << session.screen_text();
  EXPECT_EQ(session.row(5), file_row(long_name, "2021-03-04 05:06", "2.0KB"));
  EXPECT_EQ(session.row(6), file_row(settings, "2023-11-30 23:59", "1.5KB"));

  const std::string sort = "sort: name (asc)";
  const std::string config = "config dir: " + session.home() + "/.config";
  const HeaderColumns at = header_columns(width, sort, config);
  EXPECT_EQ(session.text_at(1, at.sort, static_cast<int>(sort.size())), sort);
  EXPECT_EQ(session.text_at(1, at.config), config + "  ");
  EXPECT_EQ(session.row(2), repeat(RULE_PIECE, width - 1));
  EXPECT_EQ(session.row(22), repeat(RULE_PIECE, width - 1));
  EXPECT_EQ(session.row(23), " page 1/1" + FOOTER_BAR);
}

INSTANTIATE_TEST_SUITE_P(Widths, ColumnWidthTest,
                         ::testing::Values(std::pair{80, 10}, std::pair{100, 20},
                                           std::pair{120, 30}),
                         [](const auto& info) { return std::to_string(info.param.first); });

// Sizes are written with a point whatever the locale's decimal mark. The locale is compiled
// into the test's own folder, since a machine may have only C.UTF-8.
TEST(MainScreen, SizesKeepTheirPointUnderALocaleWithADecimalComma) {
  Session session;
  const std::string locales = session.home() + "/locales";
  std::filesystem::create_directories(locales);
  const std::string compile =
      "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
  NEEDS(std::system(compile.c_str()) == 0,
        "localedef could not compile de_DE.UTF-8 (the locales package is missing)");
  session.set_env("LOCPATH", locales);
  session.set_env("LANG", "de_DE.UTF-8");
  session.unset_env("LC_ALL");
  const std::string settings =
      session.make_file(".config/app/settings.conf", std::string(1536, 'y'));
  session.write_config(config_with({{"app", {settings}}}));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_row(5, [](const std::string& row) {
    return row.find(" | ") != std::string::npos;
  })) << session.screen_text();
  const std::string row = session.row(5);
  EXPECT_EQ(row.substr(row.rfind(' ') + 1), "1.5KB") << row;
}

TEST(MainScreen, RowsTakeTheirRolesAttributes) {
  Session session;
  const std::string present = session.make_file(".config/app/here.conf", "x");
  const std::string missing = session.home() + "/.config/app/gone.conf";
  session.write_config(config_with({{"app", {present, missing}}}));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_row(4, is_selected_row)) << session.screen_text();

  // Row 0 (the group) is selected: reverse video in the highlight color, marker included.
  for (const int col : {1, 3, 10}) {
    const Cell selected = session.cell(4, col);
    EXPECT_TRUE(selected.reverse) << "column " << col;
    EXPECT_EQ(selected.fg_index, HIGHLIGHT_COLOR) << "column " << col;
  }
  // Name order puts gone.conf (row 5) before here.conf (row 6).
  ASSERT_TRUE(session.row(5).find("gone.conf") != std::string::npos) << session.screen_text();
  EXPECT_TRUE(session.row(5).find("| unknown | unknown") != std::string::npos) << session.row(5);
  const Cell missing_cell = session.cell(5, 3);
  EXPECT_EQ(missing_cell.fg_index, RED);
  EXPECT_FALSE(missing_cell.reverse || missing_cell.bold);
  const Cell present_cell = session.cell(6, 3);
  EXPECT_TRUE(present_cell.fg_default);
  EXPECT_FALSE(present_cell.reverse || present_cell.bold);

  // Moving on: the group row turns bold in the group color, and the selection hides the
  // error color of the missing file.
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row)) << session.screen_text();
  const Cell group = session.cell(4, 3);
  EXPECT_TRUE(group.bold);
  EXPECT_FALSE(group.reverse);
  EXPECT_EQ(group.fg_index, GROUP_COLOR);
  const Cell selected_missing = session.cell(5, 3);
  EXPECT_TRUE(selected_missing.reverse);
  EXPECT_EQ(selected_missing.fg_index, HIGHLIGHT_COLOR);
}

TEST(MainScreen, SmallScreenShowsWhatFits) {
  Session session(10, 40);
  std::vector<std::string> files;
  for (int i = 0; i < 11; ++i) files.push_back("/nowhere/file-" + std::to_string(10 + i) + ".conf");
  session.write_config(config_with({{"ungrouped", files}}));
  ASSERT_TRUE(start_main_screen(session));

  EXPECT_EQ(session.row(0), " stowly");
  // The sort and config-dir texts do not fit together, so neither is drawn.
  EXPECT_EQ(session.row(1), " previous: {none}");
  EXPECT_EQ(session.row(2), repeat(RULE_PIECE, 39));
  EXPECT_EQ(session.row(4), " " + UNFOLDED + " ungrouped/ (11 files) <");
  // A file row is cut to W - 2 characters.
  EXPECT_EQ(session.text_at(5, 0), ("   " + column("file-10.conf", 10) + " | " +
                                    column("/nowhere", 10) + " | unknown | unknown")
                                           .substr(0, 39) +
                                       " ");
  EXPECT_EQ(session.row(8), repeat(RULE_PIECE, 39));
  // Four rows fit, so a page holds four: the selected row is always drawn.
  EXPECT_EQ(session.row(9).rfind(" page 1/3" + FOOTER_BAR, 0), 0u) << session.row(9);

  // Paging and quitting still work on the small screen.
  session.send(std::string(10, 'j'));
  ASSERT_TRUE(session.wait_for_row(9, [&](const std::string& row) {
    return row.rfind(" page 3/3 \xC2\xB7 in ungrouped/" + FOOTER_BAR, 0) == 0;
  })) << session.screen_text();
  // Row 10 is the third of page 3; the cut took its " <" marker, its attribute still shows it.
  EXPECT_NE(session.row(4).find("file-17.co"), std::string::npos) << session.screen_text();
  EXPECT_NE(session.row(6).find("file-19.co"), std::string::npos) << session.screen_text();
  EXPECT_TRUE(session.cell(6, 3).reverse);
  EXPECT_FALSE(session.cell(5, 3).reverse);
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

TEST(MainScreen, DescriptionUnderTheListAt80x24) {
  Session session;
  const std::string base =
      "describe-" + std::filesystem::path(session.home()).filename().string() + ".conf";
  const std::string deep = session.make_file(
      ".config/some-application/with/a/rather/deep/folder/for/its/settings/" + base, "x\n");
  session.remove_at_end("/tmp/" + base + ".confbak");
  const std::string other = session.make_file(".bashrc", "y\n");
  session.set_editor("true");
  session.write_config(config_with({{"app", {deep}}, {"shell", {other}}}));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_row(15, " app/ holds 1 file")) << session.screen_text();

  session.send("j");
  // The whole path from the home folder on, cut from the left to W - 2 characters.
  const std::string shown =
      "~/.config/some-application/with/a/rather/deep/folder/for/its/settings/" + base;
  const std::string cut = "\xE2\x80\xA6" + shown.substr(shown.size() - 77);
  ASSERT_TRUE(session.wait_for_row(15, " " + cut)) << session.screen_text();
  EXPECT_EQ(session.row(16), " no backup yet");
  EXPECT_EQ(session.row(17), " no history yet");
  EXPECT_EQ(session.row(18), "");
  EXPECT_EQ(session.row(22), repeat(RULE_PIECE, 79));

  session.send(ENTER);  // the editor changes nothing, the backup and a version are written
  ASSERT_TRUE(session.wait_for_row(16, [](const std::string& row) {
    return row.rfind(" backup: ", 0) == 0 && ends_with(row, " in /tmp");
  })) << session.screen_text();
  EXPECT_EQ(session.row(17).rfind(" 1 version, the last ", 0), 0u) << session.row(17);

  // A kept filter says what it shows.
  session.send("/bash");
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(15, " filter: bash (1 of 2 files), / then Esc clears it"))
      << session.screen_text();
  EXPECT_EQ(session.row(17), " shell/ holds 1 file");
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

TEST(MainScreen, ALongPreviousNameIsCutBeforeTheSortText) {
  Session session;
  const std::string file =
      session.make_file("a-very-long-previous-file-name-that-garbled-the-header.conf");
  session.write_config(
      config_with({{"ungrouped", {file}}}, {}, "\"last_opened\": " + json_string(file)));
  ASSERT_TRUE(start_main_screen(session));
  const std::string sort = "sort: name (asc)";
  const std::string config = "config dir: " + session.home() + "/.config";
  const HeaderColumns at = header_columns(80, sort, config);
  ASSERT_TRUE(session.wait_for_row(1, [&](const std::string& row) {
    return row.find(config) != std::string::npos;
  })) << session.screen_text();
  // "previous: {", as much of the name as fits and "…}" in columns 1 to the sort text's
  // column - 2, and a blank column before the sort text.
  const std::string name = base_name(file);
  const std::string previous = "previous: {" + name.substr(0, at.sort - 2 - 13) + "\xE2\x80\xA6}";
  EXPECT_EQ(session.text_at(1, 0, at.sort), " " + previous + " ") << session.row(1);
  EXPECT_EQ(session.text_at(1, at.sort, static_cast<int>(sort.size()) + 3), sort + "   ");
  EXPECT_EQ(session.text_at(1, at.config), config + "  ");
}

TEST(MainScreen, ResizeRedrawsAtTheNewSize) {
  Session session;
  ASSERT_TRUE(start_main_screen(session));
  session.resize(30, 100);
  ASSERT_TRUE(session.wait_for_row(29, " page 1/1" + FOOTER_BAR)) << session.screen_text();
  EXPECT_EQ(session.row(28), repeat(RULE_PIECE, 99));
  const std::string config = "config dir: " + session.home() + "/.config";
  EXPECT_EQ(session.text_at(1, 100 - static_cast<int>(config.size()) - 2), config + "  ");
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
