/*
 * Builds screen states by hand, has the view turn them into frames, and compares the rows,
 * columns, texts and roles that come out. Screen holds the state and answers the view's file
 * checks from its own tables, so no real files are needed. A frame is a flat list whose order the
 * tests lean on: the title comes first, and the footer comes last unless a message is drawn after
 * it. With height H, the title is on row 0, the header texts on row 1, the list starts on row 4,
 * the rules are on rows 2 and H - 2, and the footer is on H - 1.
 */
#include "view/main_screen.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <map>

#include "common/text.h"
#include "view/layout.h"

namespace {

using view::Frame;
using view::Role;
using view::ScreenText;
using view::ViewRow;

// One character on screen but three bytes in the string, so lengths in bytes and in columns
// differ.
const std::string RULE_CHAR = "\xE2\x95\x90";  // ═

std::string rule(int copies) {
  std::string out;
  for (int i = 0; i < copies; ++i) out += RULE_CHAR;
  return out;
}

// Lets Screen set this one field in a member initialiser while the others keep their defaults.
view::ListState with_config_dir(const std::string& folder) {
  view::ListState list;
  list.config_dir = folder;
  return list;
}

// The state a frame reads, with the start values (under the names the application uses),
// and fake file checks that count how often they are asked.
struct Screen {
  // The reference members below are bound to fields of saved and list, so both must be declared
  // before them. A test may set either name and frame() sees it. Do not copy a Screen: the
  // references in the copy would still point into the original.
  store::SavedState saved;
  view::ListState list = with_config_dir("/home/user/.config");
  view::Rows& flat_view = list.flat_view;
  store::Groups& groups = saved.groups;
  std::optional<std::string>& last_opened = saved.last_opened;
  std::set<std::string>& collapsed_groups = saved.collapsed_groups;
  std::string& sort_mode = saved.sort_mode;
  std::string& sort_order = saved.sort_order;
  std::string& config_dir = list.config_dir;
  std::string& command_buffer = list.command_buffer;
  std::string& search_buffer = list.search_buffer;
  std::optional<std::string>& popup_message = list.popup_message;
  long& selected = list.selected;
  long& page = list.page;
  bool& command_mode = list.command_mode;
  bool& search_mode = list.search_mode;

  // Paths that count as present. A path missing here is reported as gone even if info has an entry
  // for it.
  std::set<std::string> existing;
  // Two texts for each path, shown in this order in the last two columns of its row, as a date and
  // a size.
  std::map<std::string, std::pair<std::string, std::string>> info;
  mutable int info_calls = 0;

  Frame frame(int height, int width) {
    return view::main_screen_frame(
        saved, list, height, width,
        [this](const std::string& path) -> std::optional<std::pair<std::string, std::string>> {
          // Counted before the lookup, so questions about missing files count too. No value means
          // the file is gone; a present file without an info entry gives "unknown" twice. The word
          // "unknown" in a row therefore does not by itself mean a missing file.
          ++info_calls;
          if (existing.count(path) == 0) return std::nullopt;
          const auto it = info.find(path);
          return it != info.end() ? it->second : std::make_pair("unknown", "unknown");
        });
  }

  // Adds `count` groups, and a row for each of them to a list that holds no rows yet.
  void add_group_rows(int count) {
    // Numbering from 100 gives names of equal length, and row i of the list is simply g(100 + i).
    for (int i = 0; i < count; ++i) {
      const std::string name = "g" + std::to_string(100 + i);
      groups.get_or_add(name);
      flat_view.push_back(ViewRow::group_row(name));
    }
  }
};

// Looks at column 1 alone, which passes over the rules in column 0. The pointer goes into the
// frame: with a temporary frame it is valid only until the end of the full expression, so use it
// there and do not store it.
const ScreenText* find_row(const Frame& frame, int row) {
  for (const ScreenText& item : frame) {
    if (item.row == row && item.col == 1) return &item;
  }
  return nullptr;
}

TEST(Layout, ColumnWidth) {
  // Up to 80 columns the width is 10; beyond that it grows by half of the extra, rounded down: 99
  // gives 10 + 19 / 2 = 19. The first entry is the smallest int, where subtracting 80 before
  // comparing would overflow.
  const std::pair<int, int> cases[] = {
      {-2147483647 - 1, 10},
      {-5, 10},
      {0, 10},
      {10, 10},
      {79, 10},
      {80, 10},
      {81, 10},
      {82, 11},
      {99, 19},
      {100, 20},
      {101, 20},
      {120, 30},
      {121, 30},
      {200, 70},
  };
  for (const auto& [width, expected] : cases)
    EXPECT_EQ(view::column_width(width), expected) << width;
}

TEST(MainScreen, FirstFrameAt80By24) {
  Screen screen;
  screen.groups.get_or_add("Shell") = {"/home/user/.bashrc"};
  // The third file gets no row in flat_view below, yet the group line must say 3 files: it counts
  // what the group holds, not what is drawn.
  screen.groups.get_or_add("ungrouped") = {"/home/user/.config/app/init.lua",
                                           "/home/user/gone.conf", "/hidden/by/search"};
  screen.collapsed_groups = {"Shell"};
  screen.flat_view = {
      ViewRow::group_row("Shell"),
      ViewRow::group_row("ungrouped"),
      ViewRow::file_row("/home/user/.config/app/init.lua", "ungrouped"),
      ViewRow::file_row("/home/user/gone.conf", "ungrouped"),
  };
  screen.existing = {"/home/user/.config/app/init.lua"};
  screen.info["/home/user/.config/app/init.lua"] = {"2024-03-05 07:08", "1.5KB"};
  screen.last_opened = "/home/user/.config/app/init.lua";
  screen.list.described = {view::GroupFacts{"Shell", 1, 0}, 4};

  // The header is laid out from the right. The config text has 30 characters and starts at 80 - 2
  // - 30 = 48; the sort text has 16 and starts three blanks earlier, at 48 - 3 - 16 = 29. Rules
  // are W - 1 characters wide. The collapsed group has a different arrow from the open one, and
  // the missing file takes the error role.
  const Frame expected = {
      {0, 1, "stowly", Role::group},
      {1, 1, "previous: {init.lua}", Role::normal},
      {1, 29, "sort: name (asc)", Role::normal},
      {1, 48, "config dir: /home/user/.config", Role::normal},
      {2, 0, rule(79), Role::normal},
      {4, 1, "\xE2\x96\xB6 Shell/ (1 files) <", Role::highlight},
      {5, 1, "\xE2\x96\xBC ungrouped/ (3 files)", Role::group},
      {6, 1, "  init.lua   | /home/user | 2024-03-05 07:08 | 1.5KB", Role::normal},
      {7, 1, "  gone.conf  | /home/user | unknown | unknown", Role::error},
      {15, 1, "Shell/ holds 1 file", Role::normal},
      {22, 0, rule(79), Role::normal},
      {23, 1, "page 1/1 \xE2\x96\x8C", Role::normal},
  };
  const Frame frame = screen.frame(24, 80);
  EXPECT_EQ(frame, expected);
  // One check for each file row drawn: none for the group rows, none for the tracked file without
  // a row.
  EXPECT_EQ(screen.info_calls, 2);
  // The config-dir text ends in column W - 3, whatever the folder's length.
  screen.config_dir = "/home/user/.config/some/longer/folder";
  // Index 3 is the config text only while the title, the previous-file text and the sort text all
  // come before it; the next line confirms that.
  const ScreenText config = screen.frame(24, 80)[3];
  ASSERT_EQ(config.text.rfind("config dir: ", 0), 0u) << config.text;
  EXPECT_EQ(config.col + static_cast<int>(common::char_count(config.text)) - 1, 80 - 3);
}

TEST(MainScreen, SelectionHidesTheErrorRoleAndCutsToTheWidth) {
  Screen screen;
  screen.groups.get_or_add("g") = {"/nowhere/missing.conf"};
  screen.flat_view = {ViewRow::group_row("g"), ViewRow::file_row("/nowhere/missing.conf", "g")};
  // Picks the file row, the second in the list and so on screen row 5. The file is missing, but
  // highlight wins over the error role.
  screen.selected = 1;
  const std::string row = "  missing.co | /nowhere   | unknown | unknown";
  EXPECT_EQ(*find_row(screen.frame(24, 80), 5), (ScreenText{5, 1, row + " <", Role::highlight}));
  // At W = 47 the row is cut to 45 characters: the " <" marker falls off.
  EXPECT_EQ(*find_row(screen.frame(24, 47), 5), (ScreenText{5, 1, row, Role::highlight}));
  // At W = 30 there is room for 28 characters: 2 for the mark, 10 for the name, 10 for the folder
  // and two separators of 3.
  EXPECT_EQ(*find_row(screen.frame(24, 30), 5),
            (ScreenText{5, 1, "  missing.co | /nowhere   | ", Role::highlight}));
  // With no room left the row is still in the frame, as an empty text, so the lookup does not
  // return null.
  EXPECT_EQ(find_row(screen.frame(24, 2), 5)->text, "");
}

// A file whose last check failed is marked and drawn in its own role, and its description
// gives the error; a file whose check was skipped says why, unmarked.
TEST(MainScreen, AFailingFileIsMarkedAndItsErrorDescribed) {
  Screen screen;
  screen.groups.get_or_add("g") = {"/e/fstab", "/e/sudoers"};
  screen.existing = {"/e/fstab", "/e/sudoers"};
  screen.flat_view = {ViewRow::group_row("g"), ViewRow::file_row("/e/fstab", "g"),
                      ViewRow::file_row("/e/sudoers", "g")};
  // The flag decides the mark and the role; the text is only passed on to the description.
  const view::CheckNote fails{true, "fails its check (findmnt): [E] unreachable"};
  screen.list.checks = {{"/e/fstab", fails},
                        {"/e/sudoers", {false, "no check: visudo is not installed"}}};
  const Frame frame = screen.frame(24, 80);
  // The "! " takes the place of the two leading blanks, so the columns stay aligned with the rows
  // of unmarked files.
  EXPECT_EQ(*find_row(frame, 5),
            (ScreenText{5, 1, "! fstab      | /e         | unknown | unknown", Role::failing}));
  EXPECT_EQ(*find_row(frame, 6),
            (ScreenText{6, 1, "  sudoers    | /e         | unknown | unknown", Role::normal}));
  for (const auto& [note, role] : {std::pair{fails, Role::failing},
                                   std::pair{screen.list.checks.at("/e/sudoers"), Role::normal}}) {
    view::FileFacts file;
    file.path = "/e/x";
    file.check = note;
    // The note is the second line of the description. The size is asserted first because indexing
    // a shorter vector would be undefined.
    const std::vector<view::Line> lines = view::description_lines({file, 2, 2}, "", 78);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], (view::Line{note.text, role}));
  }
}

TEST(MainScreen, FileColumnsCountCharactersAndWiden) {
  Screen screen;
  // The literal is split after \xB1 because the next letter, a, is a hex digit and would be read
  // as part of the escape.
  const std::string path =
      "/home/\xC3\xBC/\xC3\xB1"
      "and\xC3\xBA-config-file.conf";  // ñandú-...
  screen.groups.get_or_add("g") = {path};
  screen.flat_view = {ViewRow::file_row(path, "g")};
  screen.existing = {path};
  screen.info[path] = {"T", "S"};
  // Selects no row, so the expected texts carry neither the highlight nor the " <" marker.
  screen.selected = -1;
  // Ten characters a column: the name is cut after "conf", and the 7 characters of the folder get
  // 3 blanks. Counting bytes would cut the name earlier and pad the folder less.
  EXPECT_EQ(find_row(screen.frame(24, 80), 4)->text,
            "  \xC3\xB1"
            "and\xC3\xBA-conf | /home/\xC3\xBC    | T | S");
  // At W = 100 the columns have 20 characters, so the folder is padded with 13.
  EXPECT_EQ(find_row(screen.frame(24, 100), 4)->text,
            "  \xC3\xB1"
            "and\xC3\xBA-config-file.co | /home/\xC3\xBC" +
                std::string(13, ' ') + " | T | S");
}

TEST(MainScreen, PagesAndFooter) {
  Screen screen;
  screen.add_group_rows(25);
  // Pages count from 0 here and from 1 in the footer. With ten rows a page, page 1 shows entries
  // 10 to 19 on screen rows 4 to 13, and the selected entry 12 falls on row 4 + 2 = 6.
  screen.page = 1;
  screen.selected = 12;
  const Frame frame = screen.frame(24, 80);
  EXPECT_EQ(find_row(frame, 4)->text, "\xE2\x96\xBC g110/ (0 files)");
  EXPECT_EQ(find_row(frame, 6)->role, Role::highlight);
  EXPECT_EQ(find_row(frame, 13)->text, "\xE2\x96\xBC g119/ (0 files)");
  EXPECT_EQ(find_row(frame, 14), nullptr);
  EXPECT_EQ(frame.back(), (ScreenText{23, 1, "page 2/3 \xE2\x96\x8C", Role::normal}));

  // A page past the last draws no rows and still shows its number.
  Screen past;
  past.add_group_rows(20);
  // Twenty rows fill pages 0 and 1, so this is one too far. The view does not pull it back, and
  // the footer reads 3/2.
  past.page = 2;
  const Frame past_frame = past.frame(24, 80);
  for (int row = 4; row < 15; ++row) EXPECT_EQ(find_row(past_frame, row), nullptr) << row;
  // Under the list, the description: these groups hold no file yet.
  EXPECT_EQ(find_row(past_frame, 15)->text,
            "nothing tracked yet: :ac picks a file to track, ? shows every key");
  for (int row = 16; row < 22; ++row) EXPECT_EQ(find_row(past_frame, row), nullptr) << row;
  EXPECT_EQ(past_frame.back().text, "page 3/2 \xE2\x96\x8C");

  // An empty list still counts as one page.
  EXPECT_EQ(Screen{}.frame(24, 80).back().text, "page 1/1 \xE2\x96\x8C");
}

TEST(MainScreen, ShortScreenKeepsRowsOffTheRuleAndFooter) {
  Screen screen;
  screen.add_group_rows(12);
  const Frame frame = screen.frame(10, 40);
  for (int row = 4; row < 8; ++row) EXPECT_NE(find_row(frame, row), nullptr) << row;
  // Rows 8 and 9 hold the rule and the footer alone.
  EXPECT_EQ(find_row(frame, 8), nullptr);
  // Just four rows fit on this screen, but pages are still counted by ten: 12 rows make 2 pages,
  // where four a page would make 3.
  EXPECT_EQ(frame.back(), (ScreenText{9, 1, "page 1/2 \xE2\x96\x8C", Role::normal}));
  int footer_row_items = 0;
  // Counts texts in any column, since find_row would report just the first one in column 1.
  for (const ScreenText& item : frame) footer_row_items += item.row == 9 ? 1 : 0;
  EXPECT_EQ(footer_row_items, 1);

  // A screen with no room for rows at all still draws the rest.
  for (const ScreenText& item : screen.frame(5, 40)) {
    EXPECT_EQ(item.text.find("g100"), std::string::npos) << item.row;
  }
}

TEST(MainScreen, FooterShowsTheOpenLine) {
  struct Case {
    bool command_mode;
    bool search_mode;
    int width;
    const char* footer;
  };
  // Both buffers are filled in every case, so the flags alone decide what is shown. At W = 15 the
  // 13 characters left end after ":a". Widths of 2 and less leave an empty footer text, but the
  // item stays in the frame.
  const Case cases[] = {
      {true, false, 80, "page 1/1 \xE2\x96\x8C :ag work"},
      {false, true, 80, "page 1/1 \xE2\x96\x8C /edit"},
      {true, true, 80, "page 1/1 \xE2\x96\x8C :ag work"},  // command mode first
      {true, false, 15, "page 1/1 \xE2\x96\x8C :a"},       // cut to W - 2 characters
      {false, false, 3, "p"},
      {false, false, 2, ""},
      {false, false, -4, ""},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.command_mode = c.command_mode;
    screen.search_mode = c.search_mode;
    screen.command_buffer = "ag work";
    screen.search_buffer = "edit";
    const Frame frame = screen.frame(24, c.width);
    EXPECT_EQ(frame.back(), (ScreenText{23, 1, c.footer, Role::normal})) << c.width;
  }
}

TEST(MainScreen, HeaderTextsAreDrawnTogetherOrNotAtAll) {
  Screen screen;
  screen.sort_mode = "foo";  // shown as stored
  screen.config_dir = "/c";
  const std::string sort = "sort: foo (asc)";   // 15 characters
  const std::string config = "config dir: /c";  // 14 characters
  const auto texts_on_row_1 = [&](int height, int width) {
    std::vector<ScreenText> out;
    for (const ScreenText& item : screen.frame(height, width)) {
      if (item.row == 1) out.push_back(item);
    }
    return out;
  };
  const ScreenText previous{1, 1, "previous: {none}", Role::normal};
  // The sort text starts in column 0 here: nothing of the previous-file text fits before it.
  EXPECT_EQ(texts_on_row_1(24, 34), (std::vector<ScreenText>{
                                        {1, 0, sort, Role::normal},
                                        {1, 18, config, Role::normal},
                                    }));
  // The config text starts at 52 - 2 - 14 = 36 and the sort text at 36 - 3 - 15 = 18. The
  // previous-file text fills columns 1 to 16, which leaves column 17 blank, so this is the
  // narrowest width that shows it whole.
  EXPECT_EQ(texts_on_row_1(24, 52), (std::vector<ScreenText>{
                                        previous,
                                        {1, 18, sort, Role::normal},
                                        {1, 36, config, Role::normal},
                                    }));
  // One column less than 34 would put the sort text at -1, so it goes, and the config text with
  // it.
  EXPECT_EQ(texts_on_row_1(24, 33), std::vector<ScreenText>{previous});
  // Width is no problem here; on a screen one row high the pair is dropped all the same.
  EXPECT_EQ(texts_on_row_1(1, 200), std::vector<ScreenText>{previous});
  // The title stays on the narrow screen.
  EXPECT_EQ(screen.frame(24, 33).front(), (ScreenText{0, 1, "stowly", Role::group}));

  // An empty path reads as no previous file. At W = 10 there is no sort text to avoid, so the 16
  // characters stay uncut.
  screen.last_opened = "";
  EXPECT_EQ(texts_on_row_1(24, 10).front().text, "previous: {none}");
  screen.last_opened = "/a//b/./c.conf";
  EXPECT_EQ(texts_on_row_1(24, 10).front().text, "previous: {c.conf}");
}

TEST(MainScreen, PreviousNameIsCutBeforeTheSortText) {
  // Two characters, though four bytes: the ellipsis and the closing brace.
  const std::string cut = "\xE2\x80\xA6}";  // …}
  struct Case {
    std::optional<std::string> last_opened;
    long room;
    std::string text;
  };
  // The whole text takes 11 + 21 + 1 = 33 characters, so it fits in 33. In 32, the opening 11 and
  // the closing 2 leave 19 for the name. In 13 nothing is left for the name, and the plain opening
  // is shown, cut further when the room is smaller still.
  const Case cases[] = {
      {"/h/a-very-long-name.conf", 33, "previous: {a-very-long-name.conf}"},
      {"/h/a-very-long-name.conf", 34, "previous: {a-very-long-name.conf}"},
      {"/h/a-very-long-name.conf", 32, "previous: {a-very-long-name.co" + cut},
      {"/h/a-very-long-name.conf", 14, "previous: {a" + cut},
      {"/h/a-very-long-name.conf", 13, "previous: {"},  // no room for a character of the name
      {"/h/a-very-long-name.conf", 5, "previ"},
      {"/h/a-very-long-name.conf", 0, ""},
      {"/h/a-very-long-name.conf", -4, ""},
      {std::nullopt, 16, "previous: {none}"},
      {std::nullopt, 15, "previous: {no" + cut},
      {"/h/\xC3\xB1"
       "and\xC3\xBA.conf",
       16,
       "previous: {\xC3\xB1"
       "an" +
           cut},  // characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view::previous_text_within(c.last_opened, c.room), c.text) << c.room;
  }

  // At 80 columns a long name ends a blank column before the sort text, and nothing of it
  // is left between the sort and config-dir texts.
  Screen screen;
  screen.last_opened = "/home/user/a-very-long-previous-file-name-that-garbles.conf";
  std::vector<ScreenText> row_1;
  for (const ScreenText& item : screen.frame(24, 80)) {
    if (item.row == 1) row_1.push_back(item);
  }
  ASSERT_EQ(row_1.size(), 3u);
  // The sort text starts at column 29, so there are 29 - 1 - 1 = 27 characters of room: 11 for the
  // opening, 14 of the name and 2 for the ending.
  EXPECT_EQ(row_1[0], (ScreenText{1, 1, "previous: {a-very-long-pr" + cut, Role::normal}));
  EXPECT_EQ(row_1[1].col, 1 + static_cast<int>(common::char_count(row_1[0].text)) + 1);
  EXPECT_EQ(row_1[1].text, "sort: name (asc)");
}

TEST(MainScreen, DescriptionFillsTheRowsUnderTheList) {
  Screen screen;
  screen.add_group_rows(2);
  // The facts say 2 files with 1 of them shown, although the groups added above are empty: the
  // description relies on these facts and does not count again.
  screen.list.described = {view::GroupFacts{"g100", 0, 0}, 2, 1};
  screen.search_buffer = "g";
  const auto description = [&](int height, int width) {
    std::vector<ScreenText> out;
    for (const ScreenText& item : screen.frame(height, width)) {
      if (item.row > 13 && item.row < height - 2) out.push_back(item);
    }
    return out;
  };
  const std::string filter = "filter: g (1 of 2 files), / then Esc clears it";
  // At 80 x 24 rows 15 to 21 are free; a blank row stays under the list.
  EXPECT_EQ(description(24, 80), (std::vector<ScreenText>{
                                     {15, 1, filter, Role::normal},
                                     {17, 1, "g100/ holds 0 files", Role::normal},
                                 }));
  // Cut to W - 2 characters.
  EXPECT_EQ(description(24, 20).front().text, "filter: g (1 of 2 ");
  // Three free rows are enough; two are not.
  EXPECT_EQ(description(20, 80).size(), 2u);
  // The bottom rule is on row H - 2. H = 20 leaves rows 15 to 17 free, H = 19 only 15 and 16.
  EXPECT_TRUE(description(19, 80).empty());
  // Nothing past the bottom rule: the group's line has no row at H = 20 but for the three.
  screen.list.described.selected =
      view::FileFacts{"~/a", true, {}, false, false, 0, "", false, std::nullopt};
  const std::vector<ScreenText> short_one = description(20, 80);
  // The filter takes row 15 and a blank row 16, so the path on row 17 is the only line of the
  // file's description that still fits.
  ASSERT_EQ(short_one.size(), 2u);
  EXPECT_EQ(short_one.back(), (ScreenText{17, 1, "~/a", Role::normal}));

  // The message's row is left to the message: the lines go on below it.
  screen.popup_message = "rolled back a!";
  // At H = 34 the message is centred on row 17, where the second line of the description would
  // otherwise go.
  const Frame with_message = screen.frame(34, 80);
  std::vector<int> rows;
  for (const ScreenText& item : with_message) {
    if (item.row > 13 && item.row < 32 && item.role != Role::highlight) rows.push_back(item.row);
  }
  // The filter is on 15 and the blank on 16; the file's lines then start at 18, below the message,
  // and none is lost.
  EXPECT_EQ(rows, (std::vector<int>{15, 18, 19, 20, 21}));
  EXPECT_EQ(with_message.back().row, 17);
}

TEST(MainScreen, RulesNeedTwoColumns) {
  const auto rules = [](int width) {
    std::vector<ScreenText> out;
    // These widths are too small for the sort text, which could also start in column 0, so what is
    // collected here is rules alone.
    for (const ScreenText& item : Screen{}.frame(10, width)) {
      if (item.col == 0) out.push_back(item);
    }
    return out;
  };
  EXPECT_TRUE(rules(1).empty());
  EXPECT_TRUE(rules(0).empty());
  // A rule has W - 1 characters, so W = 2 gives one and W = 1 would give an empty text, which is
  // not drawn.
  EXPECT_EQ(rules(2), (std::vector<ScreenText>{{2, 0, RULE_CHAR, Role::normal},
                                               {8, 0, RULE_CHAR, Role::normal}}));
}

TEST(MainScreen, PopupMessageIsCentredAndNotCut) {
  struct Case {
    int height;
    int width;
    const char* message;
    int row;
    int col;
  };
  // The column is W / 2 minus half the padded length, each rounded down on its own. For "x" that
  // is 40 - 3 / 2 = 39, where halving 80 - 3 would give 38.
  const Case cases[] = {
      {24, 80, "already tracked!", 12, 31},
      {24, 81, "already tracked!", 12, 31},
      {25, 80, "x", 12, 39},
      {5, 12, "fits in 10", 2, 0},  // just fits: one row, from the first column
      {24, 80,
       "r\xC3\xBC"
       "ckg\xC3\xA4ngig",
       12, 34},  // counted in characters
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.popup_message = c.message;
    // The message is the last item of the frame, after the footer, so it is drawn over whatever
    // lies under it.
    EXPECT_EQ(screen.frame(c.height, c.width).back(),
              (ScreenText{c.row, c.col, std::string(" ") + c.message + " ", Role::highlight}))
        << c.message;
  }
  Screen empty;
  // An empty message counts as none, so the last item is the footer on row 23 again.
  empty.popup_message = "";
  EXPECT_EQ(empty.frame(24, 80).back().row, 23);
}

TEST(MainScreen, ProgressTextRoundsDownAndCountsNothingAsDone) {
  struct Case {
    std::uint64_t done, total;
    std::string text;
  };
  // One of three is 33, not 33.3 or 34, so 100% does not show before all is done. A total of 0
  // gives 100% without a division, and more done than the total stays at 100%.
  const Case cases[] = {
      {0, 100, "backing up a.conf: 0%"},     {99, 100, "backing up a.conf: 99%"},
      {100, 100, "backing up a.conf: 100%"}, {0, 0, "backing up a.conf: 100%"},
      {150, 100, "backing up a.conf: 100%"}, {1, 3, "backing up a.conf: 33%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view::progress_line(safety::Stage::backing_up, "a.conf", c.done, c.total), c.text);
  }
}

TEST(MainScreen, ProgressLineOfEachStage) {
  using safety::Stage;
  // While waiting, the first number is shown as seconds, the file name is not used, and a total of
  // 0 does not mean finished as it does for a backup.
  const struct {
    Stage stage;
    std::uint64_t done, total;
    std::string text;
  } cases[] = {
      {Stage::backing_up, 1, 4, "backing up a.conf: 25%"},
      {Stage::recording, 3, 4, "recording a.conf: 75%"},
      {Stage::waiting, 0, 0, "waiting for another stowly: 0 s"},
      {Stage::waiting, 42, 0, "waiting for another stowly: 42 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::progress_line(c.stage, "a.conf", c.done, c.total), c.text);
  }
}

}  // namespace
