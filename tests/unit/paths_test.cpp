/*
 * Checks how a path's text is split into base name and folder, how the home folder is chosen, and
 * how a leading tilde is expanded. The split is checked from a table, while the other two tests
 * put HOME in a known state before each call, since their results depend on it.
 */
#include "common/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "test_support.h"

namespace {

TEST(Paths, BaseNameAndFolder) {
  struct Case {
    const char* path;
    const char* base;
    const char* folder;
  };
  // Doubled slashes and single dots are dropped from the folder, but ".." stays: if /a were a
  // symbolic link, shortening /a/.. to / could name another folder.
  const Case cases[] = {
      {"/a//b/./c.conf", "c.conf", "/a/b"},
      {"/x.conf", "x.conf", "/"},
      {"x.conf", "x.conf", "."},
      {"/home/user/.config/app/init.lua", "init.lua", "/home/user/.config/app"},
      {"/etc/app/", "app", "/etc"},
      {"/a/../b.conf", "b.conf", "/a/.."},
      {"rel/dir/f", "f", "rel/dir"},
      {"./f", "f", "."},
      {"/", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::base_name(c.path), c.base) << c.path;
    EXPECT_EQ(common::folder_of(c.path), c.folder) << c.path;
  }
}

TEST(Paths, HomeFolderPrefersHomeThenUserDatabase) {
  {
    const test_support::ScopedEnv home("HOME", "/some/where");
    ASSERT_TRUE(common::home_folder());
    EXPECT_EQ(*common::home_folder(), "/some/where");
  }
  const test_support::ScopedEnv no_home("HOME", std::nullopt);
  const common::Result<std::string> from_database = common::home_folder();
  ASSERT_TRUE(from_database) << from_database.message();
  EXPECT_FALSE(from_database->empty());  // root has an entry in the user database
  // An empty HOME counts as unset: it would put the configuration at the root.
  const test_support::ScopedEnv empty_home("HOME", std::string());
  const common::Result<std::string> for_empty = common::home_folder();
  ASSERT_TRUE(for_empty) << for_empty.message();
  EXPECT_EQ(*for_empty, *from_database);
}

TEST(Paths, TildeExpansion) {
  std::optional<test_support::ScopedEnv> home(std::in_place, "HOME", "/h/me");
  EXPECT_EQ(common::expand_tilde("~"), "/h/me");
  EXPECT_EQ(common::expand_tilde("~/.config"), "/h/me/.config");
  EXPECT_EQ(common::expand_tilde("/abs/~x"), "/abs/~x");
  // A named user's home comes from the user database, not from HOME; an unknown user leaves the
  // text as it was.
  EXPECT_EQ(common::expand_tilde("~root/x"), "/root/x");
  EXPECT_EQ(common::expand_tilde("~no-such-user-here/x"), "~no-such-user-here/x");
  // A home of "/" must not give "//x".
  home.emplace("HOME", "/");
  EXPECT_EQ(common::expand_tilde("~/x"), "/x");
}

}  // namespace
