#include "dialogs/file_picker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/keys.h"
#include "common/text.h"
#include "test_support.h"
#include "view/description.h"

namespace {

using dialogs::FilePicker;
using dialogs::PickerKeyResult;
using test_support::TempFolder;
using view::Role;

// A frame as the picker's loop draws it: scrolled to the selection first.
view::Frame shown(FilePicker& picker, int h, int w) {
  picker.scroll_into_view(h);
  return picker.frame(h, w);
}

// A key pressed on a screen of 24 rows, a pause after the key before it.
PickerKeyResult press(FilePicker& picker, int key) {
  static FilePicker::Clock::time_point at;
  at += dialogs::TYPING_PAUSE;
  return picker.handle_key(key, 24, at);
}

constexpr int LABEL_COL = 2;

PickerKeyResult chosen(const std::string& path) {
  return {PickerKeyResult::Kind::chosen, path};
}

TEST(FilePicker, StartsAtTheExpandedFolderWithoutListing) {
  const test_support::ScopedEnv home("HOME", "/h/me");
  const FilePicker picker("~/.config");
  EXPECT_EQ(picker.cwd, "/h/me/.config");
  EXPECT_EQ(FilePicker("~root").cwd, "/root");
  EXPECT_EQ(FilePicker("/plain/path").cwd, "/plain/path");
  EXPECT_TRUE(picker.entries.empty());
  EXPECT_EQ(picker.selected, 0);
  EXPECT_EQ(picker.scroll, 0);
}

TEST(FilePicker, LoadEntriesPutsTheParentFirstThenTheSortedListing) {
  const TempFolder tmp;
  tmp.folder("shown");
  tmp.file("shown/Zeta");
  tmp.file("shown/alpha");
  tmp.folder("shown/beta");
  tmp.folder("shown/Real");
  tmp.link("shown/link", "Real");
  tmp.link("shown/broken", "nowhere");
  tmp.file("shown/.hidden");
  FilePicker picker(tmp.at("shown"));
  picker.load_entries();
  const std::string d = tmp.at("shown") + "/";
  const std::vector<std::string> expected = {
      tmp.path(),    d + "beta",  d + "link",   d + "Real",
      d + ".hidden", d + "alpha", d + "broken", d + "Zeta",
  };
  EXPECT_EQ(picker.entries, expected);

  // Listing again sees what changed since.
  tmp.file("shown/new");
  picker.load_entries();
  EXPECT_EQ(picker.entries.size(), expected.size() + 1);
}

TEST(FilePicker, WhatCannotBeListedShowsTheParentAlone) {
  const TempFolder tmp;
  tmp.file("plain");
  for (const std::string& folder : {tmp.at("plain"), tmp.at("gone")}) {
    FilePicker picker(folder);
    picker.load_entries();
    EXPECT_EQ(picker.entries, std::vector<std::string>{tmp.path()}) << folder;
  }
}

TEST(FilePicker, RootIsItsOwnParent) {
  FilePicker picker("/");
  picker.load_entries();
  ASSERT_GT(picker.entries.size(), 1u);
  EXPECT_EQ(picker.entries[0], "/");
  EXPECT_EQ(std::count(picker.entries.begin(), picker.entries.end(), "/"), 1);
  EXPECT_EQ(picker.entries[1].rfind('/'), 0u);  // "/name", not "//name"

  const std::size_t listed = picker.entries.size();
  press(picker, 10);  // "../" at the root lists the root again
  EXPECT_EQ(picker.cwd, "/");
  EXPECT_EQ(picker.entries.size(), listed);
  press(picker, 'j');
  press(picker, common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, "/");
  EXPECT_EQ(picker.selected, 0);
  EXPECT_EQ(picker.entries[0], "/");
}

TEST(FilePicker, MovingStopsAtBothEnds) {
  const TempFolder tmp;
  tmp.file("a");
  tmp.file("b");
  FilePicker picker(tmp.path());
  picker.load_entries();
  const struct {
    int key;
    long selected;
  } steps[] = {{'k', 0}, {common::keys::UP, 0},
               {'j', 1}, {common::keys::DOWN, 2},
               {'j', 2}, {'J', 2},
               {'k', 1}, {'K', 1},
               {-1, 1},  {common::keys::RESIZE, 1}};
  for (const auto& step : steps) {
    EXPECT_EQ(press(picker, step.key), PickerKeyResult{}) << step.key;
    EXPECT_EQ(picker.selected, step.selected) << step.key;
  }
}

TEST(FilePicker, JumpsToTheEndsAndByPages) {
  const TempFolder tmp;
  for (int i = 0; i < 30; ++i) tmp.file("f" + std::to_string(100 + i));
  FilePicker picker(tmp.path());
  picker.load_entries();
  namespace keys = common::keys;
  // 31 entries with "../"; a screen of 24 rows shows 19 of them, a page.
  const struct {
    int key;
    long selected;
  } steps[] = {
      {'G', 30},
      {'g', 0},
      {keys::END, 30},
      {keys::HOME, 0},
      {keys::PAGE_DOWN, 19},
      {keys::CTRL_F, 30},
      {keys::PAGE_UP, 11},
      {keys::CTRL_B, 0},
      {' ', 19},
      {'b', 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(press(picker, step.key), PickerKeyResult{}) << step.key;
    EXPECT_EQ(picker.selected, step.selected) << step.key;
  }
}

TEST(FilePicker, TypedCharactersSelectTheNextNameStartingWithThem) {
  const TempFolder tmp;
  tmp.folder("gtk-3.0");
  tmp.folder("kitty");
  for (const char* name :
       {".bash_profile", ".bashrc", "jobs", "Notebook", "notes", "ssh_config", "sshd_config"}) {
    tmp.file(name);
  }
  FilePicker picker(tmp.path());
  picker.load_entries();
  // 0 ../  1 gtk-3.0/  2 kitty/  3 .bash_profile  4 .bashrc  5 jobs  6 Notebook  7 notes
  // 8 ssh_config  9 sshd_config
  const struct {
    int key;
    int at_ms;
    long selected;
  } steps[] = {
      {'n', 0, 6},  // whatever the case
      {'o', 100, 6},
      {'t', 200, 6},  // the selected name still starts with "not"
      {'e', 300, 6},
      {'s', 400, 7},
      {'n', 2000, 6},  // after a pause, a new prefix, from the next entry on and round
      {'n', 2500, 7},  // "nn" starts no name: the same letter again goes on to the next
      {'j', 4000, 8},  // a key of the picker, after a pause, does what it does
      {'x', 5000, 8},  // no name starts with it
      {'g', 5500, 0},  // "xg" starts no name: g goes to the top
      {'s', 6000, 8},
      {'s', 6100, 8},
      {'h', 6200, 8},
      {'d', 6300, 9},
      {'k', 6400, 8},  // "sshdk" starts no name: k moves up
      {'s', 6500, 9},  // the move forgot "sshd": a new prefix, from the next entry on
      {common::keys::DOWN, 6600, 9},
      {'s', 6700, 8},  // a move in between: "s" starts anew rather than "ss"
      {'.', 8000, 3},
      {'b', 8100, 3},  // keys of the picker go on with a prefix too
      {'a', 8200, 3},
      {'s', 8300, 3},
      {'h', 8400, 3},
      {'r', 8500, 4},
      {'g', 8600, 0},  // ".bashrg" starts no name: g goes to the top
      {'g', 10000, 0},
      {'t', 10100, 0},  // g was a key, not the start of "gt"
  };
  const FilePicker::Clock::time_point start;
  for (const auto& step : steps) {
    const PickerKeyResult result =
        picker.handle_key(step.key, 24, start + std::chrono::milliseconds(step.at_ms));
    EXPECT_EQ(result, PickerKeyResult{}) << step.at_ms;
    EXPECT_EQ(picker.selected, step.selected) << "at " << step.at_ms;
  }
}

TEST(EntryStartingWith, FindsFromAnIndexRoundTheEndSkippingTheParent) {
  const test_support::ScopedUtf8Locale utf8;
  const std::vector<std::string> entries = {"/a", "/a/Beta", "/a/bet", "/a/c\xC3\x89", "/a/d"};
  const struct {
    long from;
    std::string prefix;
    std::optional<long> found;
  } cases[] = {
      {0, "b", 1},
      {1, "b", 1},
      {2, "b", 2},
      {3, "B", 1},
      {4, "BETA", 1},
      {0, "beta!", std::nullopt},
      {0, "a", std::nullopt},  // the parent entry's name is never matched
      {0, "c\xC3\xA9", 3},     // lower-cased beyond ASCII
      {9, "d", 4},
      {-1, "d", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialogs::entry_starting_with(entries, c.from, c.prefix), c.found)
        << c.from << " " << c.prefix;
  }
  EXPECT_EQ(dialogs::entry_starting_with({"/a"}, 0, ""), std::nullopt);
}

TEST(FilePicker, BackspaceSelectsTheFolderItLeft) {
  const TempFolder tmp;
  tmp.folder("a/aa");
  tmp.folder("a/b/c");
  tmp.folder("a/zz");
  FilePicker picker(tmp.at("a/b/c"));
  picker.load_entries();
  press(picker, common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, tmp.at("a/b"));
  EXPECT_EQ(picker.selected, 1);
  press(picker, common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, tmp.at("a"));
  EXPECT_EQ(picker.entries[static_cast<std::size_t>(picker.selected)], tmp.at("a/b"));
  // Enter on "../" keeps the selection there, so that Enter climbs on.
  press(picker, 'g');
  press(picker, common::keys::ENTER);
  EXPECT_EQ(picker.cwd, tmp.path());
  EXPECT_EQ(picker.selected, 0);
}

TEST(FilePicker, QuitAndEscCancelEvenOnAFile) {
  const TempFolder tmp;
  tmp.file("a");
  FilePicker picker(tmp.path());
  picker.load_entries();
  press(picker, 'j');
  EXPECT_EQ(press(picker, 'q').kind, PickerKeyResult::Kind::cancel);
  EXPECT_EQ(press(picker, 27).kind, PickerKeyResult::Kind::cancel);
  EXPECT_EQ(press(picker, 'Q').kind, PickerKeyResult::Kind::none);
}

TEST(FilePicker, EnterChoosesWhatIsNotAFolderAsTheFullUnresolvedPath) {
  const TempFolder tmp;
  tmp.folder("real");
  tmp.file("real/file");
  tmp.link("real/broken", "nowhere");
  tmp.link("via", "real");
  // Started through a link, and not resolved: the path keeps the link.
  FilePicker picker(tmp.at("via"));
  picker.load_entries();
  ASSERT_EQ(picker.entries.size(), 3u);  // ../ broken file
  press(picker, 'j');
  EXPECT_EQ(press(picker, 10), chosen(tmp.at("via/broken")));
  press(picker, 'j');
  EXPECT_EQ(press(picker, common::keys::PAD_ENTER), chosen(tmp.at("via/file")));
  EXPECT_EQ(picker.cwd, tmp.at("via"));
}

TEST(FilePicker, EnterResolvesFoldersAndBackspaceTakesTheText) {
  const TempFolder tmp;
  tmp.folder("top/target/inner");
  tmp.folder("other");
  tmp.link("other/link", "../top/target");
  FilePicker picker(tmp.at("other"));
  picker.load_entries();
  ASSERT_EQ(picker.entries.size(), 2u);  // ../ link/

  // A link to a folder is entered at its canonical target.
  press(picker, 'j');
  press(picker, 10);
  EXPECT_EQ(picker.cwd, tmp.at("top/target"));
  EXPECT_EQ(picker.selected, 0);
  EXPECT_EQ(picker.entries, (std::vector<std::string>{tmp.at("top"), tmp.at("top/target/inner")}));
  // Backspace goes to the target's parent, not to the folder that holds the link.
  press(picker, common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, tmp.at("top"));

  // When the path runs through a link, "../" resolves while Backspace keeps the text.
  for (const int backspace : {common::keys::BACKSPACE, 127, 8}) {
    FilePicker through(tmp.at("other/link/inner"));
    through.load_entries();
    EXPECT_EQ(through.entries[0], tmp.at("other/link"));
    press(through, backspace);
    EXPECT_EQ(through.cwd, tmp.at("other/link")) << backspace;
  }
  FilePicker through(tmp.at("other/link/inner"));
  through.load_entries();
  press(through, 10);
  EXPECT_EQ(through.cwd, tmp.at("top/target"));

  // An empty folder shows "../" alone; Enter on it lists the resolved parent.
  FilePicker empty(tmp.at("top/target/inner"));
  empty.load_entries();
  EXPECT_EQ(empty.entries.size(), 1u);
  press(empty, 10);
  EXPECT_EQ(empty.cwd, tmp.at("top/target"));
  EXPECT_EQ(empty.entries.size(), 2u);
}

TEST(FilePicker, EnterAsksAboutTheFolderNow) {
  const TempFolder tmp;
  tmp.file("was_file");
  FilePicker picker(tmp.path());
  picker.load_entries();
  std::filesystem::remove(tmp.at("was_file"));
  tmp.folder("was_file");
  press(picker, 'j');
  EXPECT_EQ(press(picker, 10), PickerKeyResult{});
  EXPECT_EQ(picker.cwd, tmp.at("was_file"));
}

TEST(FilePickerFrame, HeaderEntriesRolesAndTrackedMarks) {
  const TempFolder tmp;
  tmp.folder("beta");
  tmp.file("alpha");
  tmp.file("Zeta");
  tmp.folder("target");
  tmp.link("link", "target");
  // Marked as the groups hold them: the same file by another path is not.
  store::Groups tracked;
  tracked.get_or_add("g") = {tmp.at("alpha"), tmp.at("link/../Zeta")};
  tracked.get_or_add("h") = {tmp.at("Zeta"), "/elsewhere"};
  FilePicker picker(tmp.path(), tracked);
  picker.load_entries();
  picker.selected = 2;

  std::string rule;
  for (int i = 0; i < 32; ++i) rule += "\u2500";
  const view::Frame expected = {
      {0, 1, "pick a file: " + view::cut_from_left(tmp.path(), 17), Role::group},
      {1, 1, "enter=open/select  q=cancel  b", Role::normal},
      {2, 0, rule, Role::normal},
      {3, 2, "../", Role::group},
      {4, 2, "beta/", Role::group},
      {5, 2, "link/", Role::highlight},
      {6, 2, "target/", Role::group},
      {7, 2, "alpha", Role::normal},
      {7, 0, "\u2713", Role::added},
      {8, 2, "Zeta", Role::normal},
      {8, 0, "\u2713", Role::added},
  };
  EXPECT_EQ(shown(picker, 32, 32), expected);

  // Labels are cut to w - 3 characters, the header rows to w - 2.
  const view::Frame narrow = shown(picker, 24, 6);
  ASSERT_EQ(narrow.size(), 11u);
  EXPECT_EQ(narrow[0].text, "pick");
  EXPECT_EQ(narrow[1].text, "ente");
  EXPECT_EQ(narrow[3].text, "../");
  EXPECT_EQ(narrow[4].text, "bet");
  EXPECT_EQ(narrow[9].text, "Zet");

  for (const int w : {3, 1, 0}) {
    const view::Frame tiny = shown(picker, 24, w);
    ASSERT_EQ(tiny.size(), 11u);
    for (std::size_t i = 3; i < tiny.size(); ++i) {
      if (tiny[i].col == LABEL_COL) {
        EXPECT_EQ(tiny[i].text, "") << w;
      }
    }
    EXPECT_EQ(tiny[2].text.size(), 3u * static_cast<std::size_t>(w));
  }
}

TEST(FilePickerFrame, ADeepFolderIsCutFromTheLeftToTheWidth) {
  std::string deep = "/home/someone/.config";
  for (int i = 0; i < 12; ++i) deep += "/folder-" + std::to_string(i);
  for (const int w : {80, 100}) {
    const FilePicker picker(deep);
    const std::string title = picker.frame(24, w)[0].text;
    // Ends a column short of the edge, so it can never wrap onto the hint under it.
    EXPECT_EQ(common::char_count(title), static_cast<std::size_t>(w - 2)) << w;
    EXPECT_TRUE(title.starts_with("pick a file: \u2026")) << title;
    EXPECT_TRUE(title.ends_with("/folder-10/folder-11")) << title;
  }
  // A folder that fits is shown whole.
  EXPECT_EQ(FilePicker("/etc").frame(24, 80)[0].text, "pick a file: /etc");
}

TEST(FilePickerFrame, FolderTestIsMadeOnEveryFrame) {
  const TempFolder tmp;
  tmp.file("thing");
  FilePicker picker(tmp.path());
  picker.load_entries();
  EXPECT_EQ(shown(picker, 10, 40).back(), (view::ScreenText{4, 2, "thing", Role::normal}));
  std::filesystem::remove(tmp.at("thing"));
  tmp.folder("thing");
  EXPECT_EQ(shown(picker, 10, 40).back(), (view::ScreenText{4, 2, "thing/", Role::group}));
}

TEST(FilePickerFrame, LabelsCountCharacters) {
  const TempFolder tmp;
  tmp.file("\xC3\xA9t\xC3\xA9.conf");  // "été.conf"
  FilePicker picker(tmp.path());
  picker.load_entries();
  EXPECT_EQ(shown(picker, 10, 6).back().text, "\xC3\xA9t\xC3\xA9");
}

TEST(FilePickerFrame, ScrollsToKeepTheSelectionInTheListArea) {
  const TempFolder tmp;
  for (int i = 0; i < 30; ++i) tmp.file("f" + std::to_string(100 + i));
  FilePicker picker(tmp.path());
  picker.load_entries();

  // 24 rows leave 19 for the list, rows 3 to 21.
  view::Frame frame = shown(picker, 24, 80);
  ASSERT_EQ(frame.size(), 3u + 19u);
  EXPECT_EQ(frame.back().row, 21);
  for (int i = 0; i < 19; ++i) press(picker, 'j');
  frame = shown(picker, 24, 80);
  EXPECT_EQ(picker.scroll, 1);
  EXPECT_EQ(frame[3], (view::ScreenText{3, 2, "f100", Role::normal}));  // index 1
  EXPECT_EQ(frame.back(), (view::ScreenText{21, 2, "f118", Role::highlight}));
  for (int i = 0; i < 19; ++i) press(picker, 'k');
  frame = shown(picker, 24, 80);
  EXPECT_EQ(picker.scroll, 0);
  EXPECT_EQ(frame[3].text, "../");

  // The list stops at the last entry.
  picker.selected = 30;
  frame = shown(picker, 24, 80);
  EXPECT_EQ(picker.scroll, 12);
  EXPECT_EQ(frame.back(), (view::ScreenText{21, 2, "f129", Role::highlight}));
}

TEST(FilePickerFrame, ShortScreensDrawNoEntriesButKeysStillAct) {
  const TempFolder tmp;
  tmp.folder("sub");
  tmp.file("sub/inside");
  FilePicker picker(tmp.path());
  picker.load_entries();
  for (const int h : {5, 3, 0}) EXPECT_EQ(shown(picker, h, 40).size(), 3u) << h;
  press(picker, 'j');
  shown(picker, 5, 40);
  press(picker, 10);
  EXPECT_EQ(picker.cwd, tmp.at("sub"));
  shown(picker, 4, 40);
  press(picker, common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, tmp.path());
  // Back on a usable screen the selection shows again.
  press(picker, 'j');
  const view::Frame frame = shown(picker, 24, 40);
  EXPECT_EQ(picker.scroll, 0);
  EXPECT_EQ(frame[4], (view::ScreenText{4, 2, "sub/", Role::highlight}));
}

TEST(PickerScroll, Steps) {
  struct Case {
    long selected, scroll, visible, result;
  };
  const Case cases[] = {
      {0, 0, 19, 0}, {18, 0, 19, 0},  {19, 0, 19, 1}, {0, 1, 19, 0},
      {5, 8, 19, 5}, {40, 3, 19, 22}, {3, 0, 0, 4},   {3, 0, -2, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::scroll_for(c.selected, c.scroll, c.visible), c.result)
        << c.selected << " " << c.scroll << " " << c.visible;
  }
}

}  // namespace
