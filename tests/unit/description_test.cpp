/*
 * Checks the lines that describe the selected row: a file with its backup and history, a group, or
 * the hint shown when there is nothing to describe. The tests fill plain structs with facts and
 * compare the lines that view::description_lines makes of them, first the wording, then the roles,
 * then the cutting to a width. No file is read, so paths and times can be made up freely. The last
 * test calls the two path helpers directly.
 */
#include "view/description.h"

#include <gtest/gtest.h>

namespace {

using view::Described;
using view::FileFacts;
using view::GroupFacts;
using view::Role;

// One character on the screen but three bytes in UTF-8. The widths below count characters.
const std::string CUT = "\xE2\x80\xA6";  // …

// Gives the facts of a file with no backup, no history and nothing wrong; each case then sets only
// what it is about.
FileFacts file(const std::string& path) {
  FileFacts facts;
  facts.path = path;
  return facts;
}

// Drops the roles, so that whole descriptions can be compared as plain text.
std::vector<std::string> texts(const std::vector<view::Line>& lines) {
  std::vector<std::string> out;
  for (const view::Line& line : lines) out.push_back(line.text);
  return out;
}

TEST(Description, SaysEachStateOfAFileAndAGroup) {
  FileFacts fresh = file("~/.config/app/init.lua");
  FileFacts kept = fresh;
  kept.backup_time = "2024-03-05 07:08";
  kept.versions = 3;
  kept.last_version_time = "2024-03-06 09:10";
  FileFacts one = kept;
  one.versions = 1;
  FileFacts foreign = kept;
  foreign.backup_of_another_file = true;
  FileFacts missing = file("/etc/gone.conf");
  missing.missing = true;
  FileFacts root_only = file("/etc/wireguard/wg0.conf");
  root_only.root_only = true;
  FileFacts unreadable = fresh;
  unreadable.history_unreadable = true;

  struct Case {
    const char* what;
    Described described;
    std::string search;
    std::vector<std::string> lines;
  };
  // The numbers after the facts are the count of all files and the count the filter shows. In the
  // filtered group {"shell", 4, 3} with 4 and 1, the filter line says 1 of 4 and the group line
  // says that 3 are hidden.
  const Case cases[] = {
      {"before it is opened",
       {fresh, 4},
       "",
       {"~/.config/app/init.lua", "no backup yet", "no history yet"}},
      {"opened",
       {kept, 4},
       "",
       {"~/.config/app/init.lua", "backup: 2024-03-05 07:08 in /tmp",
        "3 versions, the last 2024-03-06 09:10"}},
      {"one version",
       {one, 4},
       "",
       {"~/.config/app/init.lua", "backup: 2024-03-05 07:08 in /tmp",
        "1 version, the last 2024-03-06 09:10"}},
      {"a backup the guard refuses",
       {foreign, 4},
       "",
       {"~/.config/app/init.lua", "backup: 2024-03-05 07:08 in /tmp of another file",
        "3 versions, the last 2024-03-06 09:10"}},
      {"missing",
       {missing, 4},
       "",
       {"/etc/gone.conf", "missing: Enter creates it", "no backup yet", "no history yet"}},
      {"only root may read it",
       {root_only, 4},
       "",
       {"/etc/wireguard/wg0.conf", "only root can read it; stowly keeps no copy of it",
        "no backup yet", "no history yet"}},
      {"an unreadable history",
       {unreadable, 4},
       "",
       {"~/.config/app/init.lua", "no backup yet", "history unreadable"}},
      {"a group", {GroupFacts{"shell", 4, 0}, 4}, "", {"shell/ holds 4 files"}},
      {"a group of one", {GroupFacts{"git", 1, 0}, 1}, "", {"git/ holds 1 file"}},
      {"a group under a filter",
       {GroupFacts{"shell", 4, 3}, 4, 1},
       "rc",
       {"filter: rc (1 of 4 files), / then Esc clears it", "",
        "shell/ holds 4 files, the filter hides 3"}},
      {"a filter that keeps nothing",
       {{}, 4, 0},
       "zz",
       {"filter: zz (0 of 4 files), / then Esc clears it"}},
      {"nothing tracked",
       {GroupFacts{"ungrouped", 0, 0}, 0},
       "",
       {"nothing tracked yet: :ac picks a file to track, ? shows every key"}},
      {"no rows at all",
       {},
       "",
       {"nothing tracked yet: :ac picks a file to track, ? shows every key"}},
  };
  for (const Case& c : cases) {
    // 78 columns are more than the longest expected line needs, so nothing is cut here.
    EXPECT_EQ(texts(view::description_lines(c.described, c.search, 78)), c.lines) << c.what;
  }
}

TEST(Description, AMissingFileIsSaidInTheErrorRole) {
  FileFacts missing = file("/etc/gone.conf");
  missing.missing = true;
  FileFacts root_only = file("/etc/wireguard/wg0.conf");
  root_only.root_only = true;
  const std::vector<view::Line> lines = view::description_lines({missing, 1}, "", 78);
  // The lines are read by index below, so a wrong count has to end the test first.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].role, Role::normal);
  EXPECT_EQ(lines[1].role, Role::error);
  EXPECT_EQ(lines[2].role, Role::normal);
}

TEST(Description, ThePathIsCutFromTheLeftAndTheRestFromTheRight) {
  // The literals are split because a hex escape takes in all hex digits that follow, and the "a"
  // of "and" is one.
  const std::string path =
      "~/.config/some/deep/folder/\xC3\xB1"
      "and\xC3\xBA.conf";  // ñandú
  FileFacts facts = file(path);
  facts.backup_time = "2024-03-05 07:08";
  const std::vector<std::string> lines = texts(view::description_lines({facts, 1}, "", 12));
  ASSERT_EQ(lines.size(), 3u);
  // The mark, the slash, five letters and ".conf" make 1 + 1 + 5 + 5 = 12 characters, although
  // they take 16 bytes.
  EXPECT_EQ(lines[0], CUT +
                          "/\xC3\xB1"
                          "and\xC3\xBA.conf");  // 12 characters, the end kept
  // The other lines lose their end at 12 characters and get no mark.
  EXPECT_EQ(lines[1], "backup: 2024");
  EXPECT_EQ(lines[2], "no history y");
}

TEST(Description, HomeFolderAsTildeAndCutFromTheLeft) {
  struct Case {
    std::string path, home, shown;
  };
  // "/home/user2" begins with the text "/home/u" but is a different folder, so the home has to
  // match up to a slash or the end of the path. With "/" as home nothing is shortened.
  const Case homes[] = {
      {"/home/u/.bashrc", "/home/u", "~/.bashrc"},
      {"/home/u", "/home/u", "~"},
      {"/home/user2/.bashrc", "/home/u", "/home/user2/.bashrc"},  // not under it
      {"/etc/hosts", "/home/u", "/etc/hosts"},
      {"/etc/hosts", "/", "/etc/hosts"},
      {"/etc/hosts", "", "/etc/hosts"},
  };
  for (const Case& c : homes) EXPECT_EQ(view::home_as_tilde(c.path, c.home), c.shown) << c.path;

  // Ten characters fit in 10 columns unchanged. With 9 the mark takes one column and the last
  // eight letters the rest; with 1 only the mark is left, and a width of zero or less gives no
  // text.
  const std::pair<long, std::string> cuts[] = {
      {10, "abcdefghij"}, {11, "abcdefghij"}, {9, CUT + "cdefghij"}, {1, CUT}, {0, ""}, {-3, ""},
  };
  for (const auto& [width, cut] : cuts) {
    EXPECT_EQ(view::cut_from_left("abcdefghij", width), cut) << width;
  }
}

}  // namespace
