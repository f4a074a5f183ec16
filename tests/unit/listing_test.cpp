/*
 * Tests how folder entries are listed and sorted and how paths are taken apart, joined and
 * resolved. Sorting runs on entries made by hand, while listing, folder checks and link resolution
 * run on a temporary folder that the test fills first. The path functions are of two kinds:
 * folder_of and join work on the text and leave ".." where it stands, whereas resolve_path follows
 * links on disk and still gives an answer when parts are missing.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "common/files.h"
#include "common/paths.h"
#include "dialogs/file_picker.h"
#include "test_support.h"

namespace {

using dialogs::ListedEntry;
using test_support::TempFolder;

// Drops the folder flag, so the sorting cases can state their result as names; folders coming
// first shows in the positions.
std::vector<std::string> names_of(const std::vector<ListedEntry>& listing) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listing) names.push_back(entry.name);
  return names;
}

TEST(SortListing, FoldersFirstThenLowerCasedCodePointsKeepingTies) {
  const test_support::ScopedUtf8Locale utf8;
  struct Case {
    const char* what;
    std::vector<ListedEntry> given;
    std::vector<std::string> sorted;
  };
  // The order is folders first, then lower-cased names by code point, with ties left as given. In
  // the hidden-names case "_x" (U+005F) comes before "A" because A is compared as a (U+0061);
  // without lower-casing, A (U+0041) would come first.
  const Case cases[] = {
      {"files Zeta and alpha, folder beta",
       {{"Zeta", false}, {"alpha", false}, {"beta", true}},
       {"beta", "alpha", "Zeta"}},
      {"README before readme as listed",
       {{"README", false}, {"z", false}, {"readme", false}},
       {"README", "readme", "z"}},
      {"readme before README as listed",
       {{"readme", false}, {"README", false}},
       {"readme", "README"}},
      {"folders tie the same way",
       {{"Conf", true}, {"conf", true}, {"CONF", true}},
       {"Conf", "conf", "CONF"}},
      {"hidden names and punctuation by code point",
       {{"b", false}, {"_x", false}, {".hidden", false}, {"A", false}},
       {".hidden", "_x", "A", "b"}},
      {"accented capitals lower-case and tie",
       {{"\xC3\x89t\xC3\xA9", false}, {"zebra", false}, {"\xC3\xA9t\xC3\xA9", false}},
       {"zebra", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
      // By code point a raw byte (taken as U+DCFF) lies between U+00E9 and U+E000; by
      // UTF-8 bytes it would come last.
      {"raw bytes sort as their escape code points",
       {{"\xFF", false}, {"\xEE\x80\x80", false}, {"\xC3\xA9", false}},
       {"\xC3\xA9", "\xFF", "\xEE\x80\x80"}},
      {"empty listing", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ListedEntry> listing = c.given;
    dialogs::sort_listing(listing);
    EXPECT_EQ(names_of(listing), c.sorted) << c.what;
  }
}

TEST(ListFolder, EveryEntryWithItsKind) {
  const TempFolder tmp;
  tmp.file("Zeta");
  tmp.file(".hidden");
  tmp.folder("beta");
  tmp.folder(".dotdir");
  tmp.link("to_folder", "beta");
  tmp.link("to_file", "Zeta");
  tmp.link("broken", "nowhere");
  // A link to itself can never be followed to a folder, yet it must still be listed, as an entry
  // that is not one.
  tmp.link("loop", "loop");
  // Opening a FIFO for reading waits for a writer, so a listing that opened its entries to learn
  // their kind could hang here.
  ASSERT_EQ(mkfifo(tmp.at("pipe").c_str(), 0600), 0);

  std::optional<std::vector<ListedEntry>> listing = dialogs::list_folder(tmp.path());
  ASSERT_TRUE(listing.has_value());
  // The order in which the entries arrive is not part of what is tested. Sorting by bytes gives a
  // fixed one: the dot, then capitals, then small letters.
  std::sort(listing->begin(), listing->end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  // A link has the kind of what it leads to, so to_folder is true and to_file false; broken and
  // loop lead nowhere and are false. The "." and ".." entries do not appear.
  const std::vector<ListedEntry> expected = {
      {".dotdir", true}, {".hidden", false}, {"Zeta", false},
      {"beta", true},    {"broken", false},  {"loop", false},
      {"pipe", false},   {"to_file", false}, {"to_folder", true},
  };
  EXPECT_EQ(*listing, expected);
}

TEST(ListFolder, WhatCannotBeListedGivesNothing) {
  const TempFolder tmp;
  tmp.file("plain");
  EXPECT_FALSE(dialogs::list_folder(tmp.at("plain")).has_value());
  EXPECT_FALSE(dialogs::list_folder(tmp.at("missing")).has_value());
  // The folder around them does list, with its one file, so the two empty results above come from
  // the paths asked for.
  EXPECT_EQ(dialogs::list_folder(tmp.path())->size(), 1u);
}

// Root reads every folder, so the unreadable case runs in a child that has dropped to
// the unprivileged user, as setpriv would.
TEST(ListFolder, UnreadableFolderGivesNothing) {
  const TempFolder tmp;
  tmp.folder("locked");
  tmp.file("locked/inside");
  // The unprivileged user must be able to pass through the outer folder; otherwise the listing
  // would fail there and not at the locked one.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  // Comes after the inner file is made, since mode 0 shuts the folder to anyone but root.
  ASSERT_EQ(chmod(tmp.at("locked").c_str(), 0), 0);
  // The change of user happens in the child alone, so this process keeps its rights for the tests
  // that follow. The child's return value arrives here as the status.
  const int status = test_support::in_child([&] {
    if (!test_support::become_nobody()) return 2;
    return dialogs::list_folder(tmp.at("locked")).has_value() ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "1: listed anyway, 2: could not drop privileges";
  // Gives the owner access again, so that the folder can be emptied and removed even when the
  // tests do not run as root.
  chmod(tmp.at("locked").c_str(), 0700);
}

TEST(CountsAsFolder, FollowsLinks) {
  const TempFolder tmp;
  tmp.folder("dir");
  tmp.file("file");
  tmp.link("to_dir", "dir");
  tmp.link("to_file", "file");
  tmp.link("broken", "missing");
  EXPECT_TRUE(common::is_folder(tmp.at("dir")));
  EXPECT_TRUE(common::is_folder(tmp.at("to_dir")));
  EXPECT_FALSE(common::is_folder(tmp.at("file")));
  EXPECT_FALSE(common::is_folder(tmp.at("to_file")));
  EXPECT_FALSE(common::is_folder(tmp.at("broken")));
  EXPECT_FALSE(common::is_folder(tmp.at("missing")));
}

TEST(PathArithmetic, ParentAndEntryFromTheTextAlone) {
  struct Case {
    const char* folder;
    const char* parent;
    const char* entry_x;
  };
  // The root is its own parent, and joining to it adds no second slash. For /a//b the parent loses
  // both slashes, while join keeps the doubled one as written.
  const Case cases[] = {
      {"/", "/", "/x"},
      {"/a", "/", "/a/x"},
      {"/a/b", "/a", "/a/b/x"},
      {"/home/u/.config", "/home/u", "/home/u/.config/x"},
      {"/a/b/..", "/a/b", "/a/b/../x"},  // ".." stays where it is written
      {"/a//b", "/a", "/a//b/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::folder_of(c.folder), c.parent) << c.folder;
    EXPECT_EQ(common::join(c.folder, "x"), c.entry_x) << c.folder;
  }
}

TEST(ResolvePath, CanonicalThroughLinksAndMissingParts) {
  const TempFolder tmp;
  tmp.folder("real/sub");
  tmp.link("link", "real");
  tmp.link("rel", "real/sub");
  tmp.link("abs", tmp.at("real/sub"));
  tmp.link("chain", "link");
  // The target is relative to the folder that holds the link, so this leads to the parent of the
  // temporary folder.
  tmp.link("up", "..");
  tmp.link("loop", "loop");
  tmp.link("broken", "gone/deeper");
  // Expected paths are built on this text, so they hold only if the temporary folder's own path
  // contains no links.
  const std::string root = tmp.path();
  const std::string parent_of_root = std::filesystem::path(root).parent_path().string();

  struct Case {
    std::string given;
    std::string resolved;
  };
  // Links are followed before ".." is applied: rel leads to real/sub, so rel/.. is real, where
  // cutting the text would give the root folder. Among missing parts ".." simply drops the part
  // before it. A broken link still yields its target, a loop stays as written, and ".." at "/"
  // stays there.
  const Case cases[] = {
      {root + "/real/sub", root + "/real/sub"},
      {root + "/link", root + "/real"},
      {root + "/link/sub", root + "/real/sub"},
      {root + "/link/..", root},  // ".." after the link leaves its target
      {root + "/rel/..", root + "/real"},
      {root + "/abs", root + "/real/sub"},
      {root + "/chain/sub/.", root + "/real/sub"},
      {root + "/up", parent_of_root},
      {root + "//real///sub/", root + "/real/sub"},
      {root + "/missing/x/../y", root + "/missing/y"},
      {root + "/link/missing", root + "/real/missing"},
      {root + "/broken", root + "/gone/deeper"},
      {root + "/loop", root + "/loop"},
      {"/", "/"},
      {"/..", "/"},
      {"/../..", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::resolve_path(c.given), c.resolved) << c.given;
}

}  // namespace
