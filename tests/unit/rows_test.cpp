/*
 * Checks how stored groups of file paths become the flat list of rows on screen, and the text
 * rules beneath that. The list tests build groups in memory, pass them through build_rows with a
 * search text, a set of folded group names and a sorting, and compare the result with rows written
 * out by hand or worked out with sort_files. The key, matching and file order functions are also
 * tested alone, so a failure there explains one in the lists. Tests by date or size need real
 * files, made in a temporary folder whose creation is asserted first.
 */
#include "view/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>

#include "test_support.h"

namespace {

using view::ViewRow;

using test_support::make_groups;

// Search comes before collapsed here, the other way round from build_rows. The defaults give no
// search, nothing folded and names ascending, so a test spells out just what it is about.
view::Rows rows_of(const store::Groups& groups, const std::string& search = "",
                   const std::set<std::string>& collapsed = {}, const std::string& mode = "name",
                   const std::string& order = "asc") {
  return view::build_rows(groups, collapsed, search, view::sorting(mode, order));
}

TEST(CodePointKey, OrdersByCodePointsWithRawBytesAsTheirStandIns) {
  // Valid UTF-8 keeps its bytes; its byte order already is code-point order.
  EXPECT_EQ(view::code_point_key("caf\xC3\xA9"), "caf\xC3\xA9");
  // A raw byte b stands for U+DC00 + b, so it sorts between U+D7FF and U+E000, which plain
  // byte order would not give.
  EXPECT_LT(view::code_point_key("\xC3\xA9"), view::code_point_key("\x80"));      // é < raw 0x80
  // Raw 0xFF stands for U+DCFF, below U+E000, though as plain bytes FF would come after EE.
  EXPECT_LT(view::code_point_key("\xFF"), view::code_point_key("\xEE\x80\x80"));  // < U+E000
  // ED 9F BF is U+D7FF, the last code point before the surrogates. Plain bytes would put 80 before
  // ED, so the key has to turn this pair round.
  EXPECT_LT(view::code_point_key("\xED\x9F\xBF"), view::code_point_key("\x80"));  // U+D7FF <
  EXPECT_LT(view::code_point_key("a\x80"), view::code_point_key("a\x81"));
  // A lone C3 is a raw byte, while the C3 in C3 A9 is half of a character, so the two must not
  // share a key.
  EXPECT_NE(view::code_point_key("\xC3"), view::code_point_key("\xC3\xA9"));
}

TEST(ContainsChars, MatchesWholeCharactersOnly) {
  struct Case {
    const char* text;
    const char* query;
    bool found;
  };
  // Some literals are split because a hex escape takes in all the hex digits after it: "\xC3A"
  // would be read as one escape, not as the byte C3 and the letter A. The same goes for the b
  // after \xA9.
  const Case cases[] = {
      {"editor.conf", "ed", true},
      {"editor.conf", "", true},
      {"", "a", false},
      {"caf\xC3\xA9", "\xC3\xA9", true},
      {"caf\xC3\xA9", "caf", true},
      {"x\xC3"
       "A",
       "A", true},                      // after a raw byte
      {"caf\xC3\xA9", "\xA9", false},   // a raw byte is not the tail of é
      {"caf\xC3\xA9", "f\xC3", false},  // nor the head of it
      {"\xC3\xA9\xC3", "\xA9\xC3", false},
      {"a\xA9"
       "b",
       "\xA9", true},  // a raw byte matches the same raw byte
      {"\xE2\x82"
       "A",
       "\xE2\x82", true},                   // two raw bytes before an ASCII letter
      {"\xE2\x82\xAC", "\xE2\x82", false},  // the first two bytes of a euro sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view::contains_chars(c.text, c.query), c.found) << c.text << " / " << c.query;
  }
}

TEST(BuildRows, GroupsByCodePointsAndFilesUnderThem) {
  // Group names compare with their case kept, unlike file names: S is 0x53 and e is 0x65, so Shell
  // comes before editor. A group without files still has its row when there is no search.
  const store::Groups groups = make_groups({
      {"ungrouped", {"/h/.zshrc", "/h/.bashrc"}},
      {"Shell", {"/h/b.conf"}},
      {"editor", {}},
      {"\xC3\xA9t\xC3\xA9", {}},  // été sorts after every ASCII name
  });
  const std::vector<ViewRow> expected = {
      ViewRow::group_row("Shell"),
      ViewRow::file_row("/h/b.conf", "Shell"),
      ViewRow::group_row("editor"),
      ViewRow::group_row("ungrouped"),
      ViewRow::file_row("/h/.bashrc", "ungrouped"),
      ViewRow::file_row("/h/.zshrc", "ungrouped"),
      ViewRow::group_row("\xC3\xA9t\xC3\xA9"),
  };
  EXPECT_EQ(rows_of(groups), expected);
}

TEST(BuildRows, RawByteGroupNamesSortAsTheirCodePoints) {
  // The keys are U+007A, U+00E9 and U+DC80, in that order. Plain byte order would put 0x80 before
  // C3 and swap the last two.
  const store::Groups groups = make_groups({{"\x80", {}}, {"\xC3\xA9", {}}, {"z", {}}});
  const std::vector<ViewRow> rows = rows_of(groups);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].group, "z");
  EXPECT_EQ(rows[1].group, "\xC3\xA9");
  EXPECT_EQ(rows[2].group, "\x80");
}

TEST(BuildRows, CollapsedGroupsShowTheirRowOnly) {
  const store::Groups groups = make_groups({{"a", {"/x/1"}}, {"b", {"/x/2"}}});
  const std::vector<ViewRow> expected = {
      ViewRow::group_row("a"),
      ViewRow::group_row("b"),
      ViewRow::file_row("/x/2", "b"),
  };
  // Folding "a" hides /x/1 but not the group's own row. A folded name that matches no group is
  // ignored and adds no row.
  EXPECT_EQ(rows_of(groups, "", {"a", "no-such-group"}), expected);
}

TEST(BuildRows, SearchMatchesGroupNamesAndBaseNames) {
  // A match on the group's name keeps all its files: neither a.conf nor zz.conf contains "ed", yet
  // both stay under editor. In misc the name does not match, so its files are judged one by one,
  // and plain.conf drops out because only its folder contains "ed".
  const store::Groups groups = make_groups({
      {"editor", {"/etc/zz.conf", "/etc/a.conf"}},
      {"misc", {"/home/ed/plain.conf", "/h/MyEditor.conf", "/h/red.lua", "/h/other"}},
      {"empty", {}},
      {"nothing", {"/ed/ed/x.conf"}},
  });
  // Upper-case search text, folder containing "ed" not searched, groups without a match
  // left out, the matching files sorted by name.
  const std::vector<ViewRow> expected = {
      ViewRow::group_row("editor"),
      ViewRow::file_row("/etc/a.conf", "editor"),
      ViewRow::file_row("/etc/zz.conf", "editor"),
      ViewRow::group_row("misc"),
      ViewRow::file_row("/h/MyEditor.conf", "misc"),
      ViewRow::file_row("/h/red.lua", "misc"),
  };
  EXPECT_EQ(rows_of(groups, "ED"), expected);

  // A group without files is listed only when its name matches.
  EXPECT_EQ(rows_of(groups, "mpt"), std::vector<ViewRow>{ViewRow::group_row("empty")});
  EXPECT_TRUE(rows_of(groups, "no match at all").empty());
}

TEST(BuildRows, SearchLowerCasesBothSidesBeyondAscii) {
  const test_support::ScopedUtf8Locale utf8;
  const store::Groups groups =
      make_groups({{"g", {"/h/\xC3\x89T\xC3\x89.conf", "/h/ete.conf", "/h/\xCE\xA3.conf"}}});
  // "ÉT" finds ÉTÉ.conf and not ete.conf; "σ" finds Σ.conf.
  EXPECT_EQ(rows_of(groups, "\xC3\x89T").size(), 2u);
  // Row 0 is the group, listed because a file in it matches, so the file found is row 1.
  EXPECT_EQ(rows_of(groups, "\xC3\x89T")[1].path, "/h/\xC3\x89T\xC3\x89.conf");
  // Lower-casing turns CE A3 into CF 83, changing both bytes, so it must work on characters;
  // changing single bytes could not find this file.
  EXPECT_EQ(rows_of(groups, "\xCF\x83")[1].path, "/h/\xCE\xA3.conf");
}

TEST(BuildRows, CollapsedMatchingGroupShowsItsRowOnly) {
  const store::Groups groups = make_groups({{"editor", {"/a/vimrc", "/a/init.lua"}}});
  EXPECT_EQ(rows_of(groups, "edit", {"editor"}),
            std::vector<ViewRow>{ViewRow::group_row("editor")});
  // The files of a folded group are still searched: vimrc matches and keeps the group's row, but
  // stays hidden itself. With "zsh" neither name nor files match, and the row goes too.
  EXPECT_EQ(rows_of(groups, "vim", {"editor"}), std::vector<ViewRow>{ViewRow::group_row("editor")});
  EXPECT_TRUE(rows_of(groups, "zsh", {"editor"}).empty());
}

TEST(BuildRows, SortSettingsOrderTheMatchingFiles) {
  const store::Groups groups =
      make_groups({{"g", {"/a/b-x.conf", "/b/A-x.conf", "/c/c-x.conf", "/d/no.conf"}}});
  // Drops the group rows, leaving the paths in shown order.
  const auto paths = [](const std::vector<ViewRow>& rows) {
    std::vector<std::string> out;
    for (const ViewRow& row : rows) {
      if (row.is_file()) out.emplace_back(row.path);
    }
    return out;
  };
  EXPECT_EQ(paths(rows_of(groups, "-x", {}, "name", "desc")),
            (std::vector<std::string>{"/c/c-x.conf", "/a/b-x.conf", "/b/A-x.conf"}));
  // An unknown mode leaves the stored order b, A, c, and "desc" then reverses it to c, A, b. By
  // name it would be c, b, A, as above.
  EXPECT_EQ(paths(rows_of(groups, "-x", {}, "unknown", "desc")),
            (std::vector<std::string>{"/c/c-x.conf", "/b/A-x.conf", "/a/b-x.conf"}));
  EXPECT_EQ(paths(rows_of(groups, "", {}, "unknown", "asc")),
            (std::vector<std::string>{"/a/b-x.conf", "/b/A-x.conf", "/c/c-x.conf", "/d/no.conf"}));
}

TEST(SortFiles, ByNameIsStableAndDescendingIsTheExactReversal) {
  const std::vector<std::string> paths = {"/z/B.conf", "/y/a.conf", "/x/b.conf", "/w/A.CONF",
                                          "/v/\xC3\x84.conf"};
  // Case is ignored, so a.conf and A.CONF tie and keep their stored order, /y before /w, as do
  // /z/B.conf and /x/b.conf. The non-ASCII name follows the ASCII ones.
  const std::vector<std::string> ascending = {"/y/a.conf", "/w/A.CONF", "/z/B.conf", "/x/b.conf",
                                              "/v/\xC3\x84.conf"};
  EXPECT_EQ(view::sort_files(paths, view::sorting("name", "asc")), ascending);
  EXPECT_EQ(view::sort_files(paths, view::sorting("name", "ASC")),
            ascending);  // only "desc" reverses
  // Ties are reversed as well: /x/b.conf now comes before /z/B.conf. A stable sort with the
  // comparison turned round would leave them in stored order and fail here.
  const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  EXPECT_EQ(view::sort_files(paths, view::sorting("name", "desc")), descending);
}

// Names already lower-case ASCII are taken straight from the path; the rest go through the
// full base name rules. Both kinds must interleave as one order.
TEST(SortFiles, ByNameTakesBaseNamesAfterTrailingSlashesAndDots) {
  // The names compared are c, b, a, name-only, mid and m: trailing slashes and a final "/." are
  // passed over to reach the last real part. As a prefix of mid, m comes first.
  const std::vector<std::string> paths = {"/p/c//",    "/q/b.conf", "/r/a/.",
                                          "name-only", "/s/Mid",    "/t/m"};
  EXPECT_EQ(
      view::sort_files(paths, view::sorting("name", "asc")),
      (std::vector<std::string>{"/r/a/.", "/q/b.conf", "/p/c//", "/t/m", "/s/Mid", "name-only"}));
}

TEST(SortFiles, OtherModesKeepStoredOrder) {
  const std::vector<std::string> paths = {"/c", "/a", "/b"};
  EXPECT_EQ(view::sort_files(paths, view::sorting("foo", "asc")), paths);
  // Mode names are case-sensitive: "Name" is not "name", so the stored order stays.
  EXPECT_EQ(view::sort_files(paths, view::sorting("Name", "asc")), paths);
  EXPECT_EQ(view::sort_files(paths, view::sorting("", "desc")),
            (std::vector<std::string>{"/b", "/a", "/c"}));
  EXPECT_TRUE(view::sort_files({}, view::sorting("name", "desc")).empty());
}

TEST(SortFiles, ByDateUsesTheFractionAndCountsMissingAsZero) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string late = folder.file("late");
  const std::string early = folder.file("early");
  const std::string early_too = folder.file("early-too");
  const std::string later_by_ns = folder.file("later-by-ns");
  const std::string link = folder.link("link-to-late", late);
  const std::string dangling = folder.link("dangling", folder.path() + "/nothing-here");
  const std::string missing = folder.path() + "/missing";
  ASSERT_TRUE(test_support::set_mtime(late, 2'000'000'000, 0));
  ASSERT_TRUE(test_support::set_mtime(early, 1'000'000'000, 500));
  ASSERT_TRUE(test_support::set_mtime(early_too, 1'000'000'000, 500));
  // 100 ns later: a double of the seconds could not tell these two apart.
  ASSERT_TRUE(test_support::set_mtime(later_by_ns, 1'000'000'000, 600));

  // The stored order decides the ties: dangling before missing, both counted as zero, early before
  // early_too, and late before link, which has the time of its target.
  const std::vector<std::string> paths = {late,        dangling, early,    link,
                                          later_by_ns, missing,  early_too};
  const std::vector<std::string> ascending = {dangling,    missing, early, early_too,
                                              later_by_ns, late,    link};
  EXPECT_EQ(view::sort_files(paths, view::sorting("date", "asc")), ascending);
  EXPECT_EQ(view::sort_files(paths, view::sorting("date", "desc")),
            std::vector<std::string>(ascending.rbegin(), ascending.rend()));
}

TEST(SortFiles, BySizeFollowsLinksAndCountsMissingAsZero) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string big = folder.file("big", 3000);
  const std::string small = folder.file("small", 10);
  const std::string empty = folder.file("empty", 0);
  const std::string link = folder.link("link", big);
  const std::string missing = folder.path() + "/missing";
  const std::vector<std::string> paths = {link, big, missing, small, empty};
  // The link counts as 3000 bytes, like big, and not as the length of its target path, which would
  // place it lower. Missing and empty tie at 0 and keep their stored order.
  EXPECT_EQ(view::sort_files(paths, view::sorting("size", "asc")),
            (std::vector<std::string>{missing, empty, small, link, big}));
  EXPECT_EQ(view::sort_files(paths, view::sorting("size", "desc")),
            (std::vector<std::string>{big, link, small, empty, missing}));
}

TEST(BuildRows, DateModeSortsEachListedGroup) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string a = folder.file("a.conf");
  const std::string b = folder.file("b.conf");
  // The file a is newer than b, so ascending date order is the reverse of both name and stored
  // order and cannot come out right by chance.
  ASSERT_TRUE(test_support::set_mtime(a, 2'000'000'000));
  ASSERT_TRUE(test_support::set_mtime(b, 1'000'000'000));
  const store::Groups groups = make_groups({{"g", {a, b}}});
  const std::vector<ViewRow> expected = {ViewRow::group_row("g"), ViewRow::file_row(b, "g"),
                                         ViewRow::file_row(a, "g")};
  EXPECT_EQ(rows_of(groups, "", {}, "date", "asc"), expected);
  // Both files match and the group name does not, so this checks that the files left by a search
  // are sorted by date too.
  EXPECT_EQ(rows_of(groups, ".CONF", {}, "date", "asc"), expected);
}

// Under every sort, groups come in name order whatever their stored order, and each group's
// files as sort_files orders them.
TEST(BuildRows, EachGroupsFilesComeAsSortFilesOrdersThem) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  std::vector<std::string> files;
  for (int i = 0; i < 9; ++i) {
    // Since 5 and 9 share no factor, the nine names differ, and so do the times below. Sizes run
    // 0, 3, 2, 1 and repeat, but do not repeat within a group. In b and in c, name, date, size and
    // stored order all differ, so using the wrong one shows.
    const std::string path = folder.file("f" + std::to_string((i * 5) % 9) + ".conf",
                                         static_cast<std::size_t>(i * 7 % 4));
    ASSERT_TRUE(test_support::set_mtime(path, 1'000'000'000 + (i * 4) % 9));
    files.push_back(path);
  }
  const store::Groups groups = make_groups({{"b", {files[0], files[1], files[2], files[3]}},
                                            {"a", {files[4]}},
                                            {"c", {files[5], files[6], files[7], files[8]}}});
  for (const char* mode : {"name", "date", "size", "stored"}) {
    for (const char* order : {"asc", "desc"}) {
      SCOPED_TRACE(std::string(mode) + " " + order);
      const view::Sorting sorting = view::sorting(mode, order);
      // Stored as b, a, c; shown as a, b, c.
      std::vector<ViewRow> expected;
      // Takes the groups at positions 1, 0 and 2, which are a, b and c.
      for (const store::Group* group :
           {&*std::next(groups.begin(), 1), &*groups.begin(), &*std::next(groups.begin(), 2)}) {
        expected.push_back(ViewRow::group_row(group->name));
        for (const std::string& path : view::sort_files(group->files, sorting)) {
          expected.push_back(ViewRow::file_row(path, group->name));
        }
      }
      EXPECT_EQ(view::build_rows(groups, {}, "", sorting), expected);
    }
  }
}

// Many groups stored out of order, some folded, some with raw bytes in their names, come out
// in code-point order of their names.
TEST(BuildRows, ManyGroupsComeOutInNameOrder) {
  store::Groups groups;
  std::set<std::string> collapsed;
  std::vector<std::string> names;
  constexpr int GROUPS = 2000;
  for (int i = 0; i < GROUPS; ++i) {
    // Stored out of order, with raw bytes in some names.
    const int n = (i * 337) % GROUPS;
    // The raw byte sorts after the digits, so "g7" with its raw byte comes after "g71".
    std::string name = "g" + std::to_string(n) + (n % 7 == 0 ? "\xff" : "");
    // The reference is used up before the next group is added, so nothing relies on it staying
    // valid after that.
    store::FileList& files = groups.get_or_add(name);
    // Gives 0 to 2 files. For n = 8 they are /f/8 and /f/2, stored against name order.
    for (int f = 0; f < n % 3; ++f) files.push_back("/f/" + std::to_string((n + f * 5) % 11));
    if (n % 5 == 0) collapsed.insert(name);
    names.push_back(name);
  }
  // No two names are equal, so the order is fully settled although std::sort is not stable.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return view::code_point_key(a) < view::code_point_key(b);
  });
  std::vector<ViewRow> expected;
  for (const std::string& name : names) {
    expected.push_back(ViewRow::group_row(name));
    if (collapsed.count(name) > 0) continue;
    // Looked up by name, because names is sorted by now and its positions no longer follow those
    // in groups.
    const store::FileList& files = *groups.find(name);
    for (const std::string& path : view::sort_files(files, view::Sorting{})) {
      expected.push_back(ViewRow::file_row(path, name));
    }
  }
  EXPECT_EQ(view::build_rows(groups, collapsed, "", view::Sorting{}), expected);
}

}  // namespace
