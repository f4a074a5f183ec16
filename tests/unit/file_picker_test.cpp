#include "dialogs/file_picker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/keys.h"
#include "test_support.h"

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
  picker.handle_key(10);  // "../" at the root lists the root again
  EXPECT_EQ(picker.cwd, "/");
  EXPECT_EQ(picker.entries.size(), listed);
  picker.handle_key('j');
  picker.handle_key(common::keys::BACKSPACE);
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
    EXPECT_EQ(picker.handle_key(step.key), PickerKeyResult{}) << step.key;
    EXPECT_EQ(picker.selected, step.selected) << step.key;
  }
}

TEST(FilePicker, QuitAndEscCancelEvenOnAFile) {
  const TempFolder tmp;
  tmp.file("a");
  FilePicker picker(tmp.path());
  picker.load_entries();
  picker.handle_key('j');
  EXPECT_EQ(picker.handle_key('q').kind, PickerKeyResult::Kind::cancel);
  EXPECT_EQ(picker.handle_key(27).kind, PickerKeyResult::Kind::cancel);
  EXPECT_EQ(picker.handle_key('Q').kind, PickerKeyResult::Kind::none);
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
  picker.handle_key('j');
  EXPECT_EQ(picker.handle_key(10), chosen(tmp.at("via/broken")));
  picker.handle_key('j');
  EXPECT_EQ(picker.handle_key(common::keys::PAD_ENTER), chosen(tmp.at("via/file")));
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
  picker.handle_key('j');
  picker.handle_key(10);
  EXPECT_EQ(picker.cwd, tmp.at("top/target"));
  EXPECT_EQ(picker.selected, 0);
  EXPECT_EQ(picker.entries, (std::vector<std::string>{tmp.at("top"), tmp.at("top/target/inner")}));
  // Backspace goes to the target's parent, not to the folder that holds the link.
  picker.handle_key(common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, tmp.at("top"));

  // When the path runs through a link, "../" resolves while Backspace keeps the text.
  for (const int backspace : {common::keys::BACKSPACE, 127, 8}) {
    FilePicker through(tmp.at("other/link/inner"));
    through.load_entries();
    EXPECT_EQ(through.entries[0], tmp.at("other/link"));
    through.handle_key(backspace);
    EXPECT_EQ(through.cwd, tmp.at("other/link")) << backspace;
  }
  FilePicker through(tmp.at("other/link/inner"));
  through.load_entries();
  through.handle_key(10);
  EXPECT_EQ(through.cwd, tmp.at("top/target"));

  // An empty folder shows "../" alone; Enter on it lists the resolved parent.
  FilePicker empty(tmp.at("top/target/inner"));
  empty.load_entries();
  EXPECT_EQ(empty.entries.size(), 1u);
  empty.handle_key(10);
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
  picker.handle_key('j');
  EXPECT_EQ(picker.handle_key(10), PickerKeyResult{});
  EXPECT_EQ(picker.cwd, tmp.at("was_file"));
}

TEST(FilePickerFrame, HeaderEntriesAndRoles) {
  const TempFolder tmp;
  tmp.folder("beta");
  tmp.file("alpha");
  tmp.file("Zeta");
  tmp.folder("target");
  tmp.link("link", "target");
  FilePicker picker(tmp.path());
  picker.load_entries();
  picker.selected = 2;

  std::string rule;
  for (int i = 0; i < 30; ++i) rule += "\u2500";
  const view::Frame expected = {
      {0, 1, "pick a file: " + tmp.path(), Role::group},
      {1, 1, "enter=open/select  q=cancel  backspace=up", Role::normal},
      {2, 0, rule, Role::normal},
      {3, 2, "../", Role::group},
      {4, 2, "beta/", Role::group},
      {5, 2, "link/", Role::highlight},
      {6, 2, "target/", Role::group},
      {7, 2, "alpha", Role::normal},
      {8, 2, "Zeta", Role::normal},
  };
  EXPECT_EQ(shown(picker, 24, 30), expected);

  // Labels are cut to w - 3 characters, and the header is never cut.
  const view::Frame narrow = shown(picker, 24, 6);
  ASSERT_EQ(narrow.size(), 9u);
  EXPECT_EQ(narrow[0].text, "pick a file: " + tmp.path());
  EXPECT_EQ(narrow[3].text, "../");
  EXPECT_EQ(narrow[4].text, "bet");
  EXPECT_EQ(narrow[8].text, "Zet");

  for (const int w : {3, 1, 0}) {
    const view::Frame tiny = shown(picker, 24, w);
    ASSERT_EQ(tiny.size(), 9u);
    for (std::size_t i = 3; i < tiny.size(); ++i) EXPECT_EQ(tiny[i].text, "") << w;
    EXPECT_EQ(tiny[2].text.size(), 3u * static_cast<std::size_t>(w));
  }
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
  for (int i = 0; i < 19; ++i) picker.handle_key('j');
  frame = shown(picker, 24, 80);
  EXPECT_EQ(picker.scroll, 1);
  EXPECT_EQ(frame[3], (view::ScreenText{3, 2, "f100", Role::normal}));  // index 1
  EXPECT_EQ(frame.back(), (view::ScreenText{21, 2, "f118", Role::highlight}));
  for (int i = 0; i < 19; ++i) picker.handle_key('k');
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
  picker.handle_key('j');
  shown(picker, 5, 40);
  picker.handle_key(10);
  EXPECT_EQ(picker.cwd, tmp.at("sub"));
  shown(picker, 4, 40);
  picker.handle_key(common::keys::BACKSPACE);
  EXPECT_EQ(picker.cwd, tmp.path());
  // Back on a usable screen the selection shows again.
  picker.handle_key('j');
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
