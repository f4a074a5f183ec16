/*
 * Runs each operation on groups against a plain layout of names and path lists. Most tests are
 * tables: a case builds groups from its "before" layout, applies one operation, then compares both
 * the returned result and the whole layout with "after". Comparing the whole layout shows side
 * effects too, such as a group created or reordered by a call that reports no change. Order counts
 * everywhere, and one test follows it through to the written config text.
 */
#include "store/group_ops.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "store/config.h"
#include "test_support.h"

namespace {

using store::AddOutcome;
using store::Groups;

using test_support::Layout;
using test_support::make_groups;

// Flattens the groups into name and path-list pairs, in stored order, so that one comparison
// covers the names, the paths and the order of both. It is the reverse of make_groups.
Layout layout_of(const Groups& groups) {
  Layout layout;
  for (const store::Group& group : groups) layout.emplace_back(group.name, group.files);
  return layout;
}

// A path may stand in one group only, so the search for it covers all groups before the named one
// is created. Paths and group names are compared as exact text: "/link/f" is new beside "/real/f",
// and "work" is new beside "Work".
TEST(GroupOps, AddPath) {
  struct Case {
    const char* what;
    Layout before;
    std::string path;
    std::string group;
    AddOutcome outcome;
    Layout after;
  };
  const Case cases[] = {
      {"into ungrouped",
       {{"ungrouped", {"/a"}}},
       "/b",
       "ungrouped",
       AddOutcome::added,
       {{"ungrouped", {"/a", "/b"}}}},
      {"missing ungrouped is created at the end",
       {{"work", {"/a"}}},
       "/b",
       "ungrouped",
       AddOutcome::added,
       {{"work", {"/a"}}, {"ungrouped", {"/b"}}}},
      {"new group at the end",
       {{"ungrouped", {}}, {"b", {}}},
       "/x",
       "a",
       AddOutcome::added,
       {{"ungrouped", {}}, {"b", {}}, {"a", {"/x"}}}},
      {"held by the named group",
       {{"ungrouped", {}}, {"work", {"/x"}}},
       "/x",
       "work",
       AddOutcome::already_tracked,
       {{"ungrouped", {}}, {"work", {"/x"}}}},
      {"held by another group; the new group is not made",
       {{"work", {"/x"}}},
       "/x",
       "new",
       AddOutcome::already_tracked,
       {{"work", {"/x"}}}},
      {"another path to the same file is another path",
       {{"ungrouped", {"/real/f"}}},
       "/link/f",
       "ungrouped",
       AddOutcome::added,
       {{"ungrouped", {"/real/f", "/link/f"}}}},
      {"names differ in case",
       {{"Work", {}}},
       "/x",
       "work",
       AddOutcome::added,
       {{"Work", {}}, {"work", {"/x"}}}},
  };
  // The layout is checked for already_tracked as well: adding "/x" to "new" while "work" holds it
  // must not leave an empty "new" behind.
  for (const Case& c : cases) {
    Groups groups = make_groups(c.before);
    EXPECT_EQ(store::add_path(groups, c.path, c.group), c.outcome) << c.what;
    EXPECT_EQ(layout_of(groups), c.after) << c.what;
  }
}

// Removal looks in the named group alone and takes one entry for each call. From "/a", "/b", "/a"
// the first "/a" goes and "/b", "/a" remain. A group that loses its last path is kept, since empty
// groups are valid.
TEST(GroupOps, RemovePath) {
  struct Case {
    const char* what;
    Layout before;
    std::string path;
    std::string group;
    bool changed;
    Layout after;
  };
  const Case cases[] = {
      {"first occurrence only",
       {{"g", {"/a", "/b", "/a"}}},
       "/a",
       "g",
       true,
       {{"g", {"/b", "/a"}}}},
      {"held by another group",
       {{"g", {}}, {"h", {"/a"}}},
       "/a",
       "g",
       false,
       {{"g", {}}, {"h", {"/a"}}}},
      {"group missing", {{"h", {"/a"}}}, "/a", "g", false, {{"h", {"/a"}}}},
      {"last path leaves the group empty", {{"g", {"/a"}}}, "/a", "g", true, {{"g", {}}}},
  };
  // A false result must come with an untouched layout, as when "/a" is asked of "g" but held by
  // "h".
  for (const Case& c : cases) {
    Groups groups = make_groups(c.before);
    EXPECT_EQ(store::remove_path(groups, c.path, c.group), c.changed) << c.what;
    EXPECT_EQ(layout_of(groups), c.after) << c.what;
  }
}

// Adding fails for an empty name or one already present. Names are otherwise taken as they are:
// "Work" is distinct from "work", and the two spaces in "a  b" are not folded into one.
TEST(GroupOps, AddGroup) {
  Groups groups = make_groups({{"ungrouped", {}}, {"work", {"/a"}}});
  EXPECT_FALSE(store::add_group(groups, "work"));
  EXPECT_FALSE(store::add_group(groups, ""));
  EXPECT_TRUE(store::add_group(groups, "Work"));
  EXPECT_TRUE(store::add_group(groups, "a  b"));
  EXPECT_EQ(layout_of(groups),
            (Layout{{"ungrouped", {}}, {"work", {"/a"}}, {"Work", {}}, {"a  b", {}}}));
}

// Removing a group never drops its paths: they are appended to "ungrouped" in their old order, so
// "/u" followed by "/1", "/2", "/3". If "ungrouped" is missing it is created even when there is
// nothing to move. "ungrouped" itself can't be removed, as its paths would have nowhere to go.
TEST(GroupOps, RemoveGroup) {
  struct Case {
    const char* what;
    Layout before;
    std::string name;
    bool changed;
    Layout after;
  };
  const Case cases[] = {
      {"paths follow those of ungrouped, in order",
       {{"ungrouped", {"/u"}}, {"g", {"/1", "/2", "/3"}}, {"h", {}}},
       "g",
       true,
       {{"ungrouped", {"/u", "/1", "/2", "/3"}}, {"h", {}}}},
      {"missing ungrouped is made at the end first",
       {{"g", {"/1", "/2"}}, {"h", {"/h"}}},
       "g",
       true,
       {{"h", {"/h"}}, {"ungrouped", {"/1", "/2"}}}},
      {"empty group, ungrouped missing", {{"g", {}}}, "g", true, {{"ungrouped", {}}}},
      {"ungrouped stays", {{"ungrouped", {"/u"}}}, "ungrouped", false, {{"ungrouped", {"/u"}}}},
      {"a case variant of ungrouped is an ordinary group",
       {{"ungrouped", {}}, {"Ungrouped", {"/x"}}},
       "Ungrouped",
       true,
       {{"ungrouped", {"/x"}}}},
      {"missing group", {{"ungrouped", {}}, {"g", {}}}, "G", false, {{"ungrouped", {}}, {"g", {}}}},
  };
  // In the case without "ungrouped", groups g and h end as h and ungrouped: the new group goes to
  // the end and g leaves from the front.
  for (const Case& c : cases) {
    Groups groups = make_groups(c.before);
    EXPECT_EQ(store::remove_group(groups, c.name), c.changed) << c.what;
    EXPECT_EQ(layout_of(groups), c.after) << c.what;
  }
}

// A move takes the path out of "from" and appends it to "to", creating "to" at the end when it is
// missing. Moving within one group is therefore a reorder: "/x", "/y", "/z" becomes "/y", "/z",
// "/x".
TEST(GroupOps, MovePath) {
  struct Case {
    const char* what;
    Layout before;
    std::string path, from, to;
    Layout after;
    // Cases that leave this out expect the move to happen; only the two where the path is no
    // longer in "from" set it to false.
    bool moved = true;
  };
  const Case cases[] = {
      {"to an existing group",
       {{"a", {"/x", "/y"}}, {"b", {"/z"}}},
       "/x",
       "a",
       "b",
       {{"a", {"/y"}}, {"b", {"/z", "/x"}}}},
      {"to a new group at the end",
       {{"a", {"/x"}}, {"b", {}}},
       "/x",
       "a",
       "c",
       {{"a", {}}, {"b", {}}, {"c", {"/x"}}}},
      {"to its own group moves it last",
       {{"a", {"/x", "/y", "/z"}}},
       "/x",
       "a",
       "a",
       {{"a", {"/y", "/z", "/x"}}}},
      {"into missing ungrouped",
       {{"a", {"/x"}}},
       "/x",
       "a",
       "ungrouped",
       {{"a", {}}, {"ungrouped", {"/x"}}}},
      // Another window moved or removed it meanwhile: nothing moves, no group is made.
      {"gone from its group",
       {{"a", {}}, {"b", {"/x"}}},
       "/x",
       "a",
       "c",
       {{"a", {}}, {"b", {"/x"}}},
       false},
      {"its group gone", {{"b", {}}}, "/x", "a", "b", {{"b", {}}}, false},
  };
  // The source has to be checked before the target is created, or a failed move to "c" would leave
  // an empty "c" in the layout.
  for (const Case& c : cases) {
    Groups groups = make_groups(c.before);
    EXPECT_EQ(store::move_path(groups, c.path, c.from, c.to), c.moved) << c.what;
    EXPECT_EQ(layout_of(groups), c.after) << c.what;
  }
}

// Mixes the operations so that the final order is neither alphabetical nor that of the first
// layout, then looks for that order in the config text.
TEST(GroupOps, StoredOrderIsTheWrittenOrder) {
  store::SavedState state;
  state.groups = make_groups({{"zeta", {"/z2", "/z1"}}});
  ASSERT_TRUE(store::add_group(state.groups, "beta"));
  ASSERT_EQ(store::add_path(state.groups, "/u1", "ungrouped"), AddOutcome::added);
  ASSERT_EQ(store::add_path(state.groups, "/a1", "alpha"), AddOutcome::added);
  // Moving to the same group turns "/z2", "/z1" into "/z1", "/z2", the order expected in the text
  // below.
  ASSERT_TRUE(store::move_path(state.groups, "/z2", "zeta", "zeta"));
  // "beta" is empty, so removing it adds nothing to "ungrouped", which keeps "/u1" alone.
  ASSERT_TRUE(store::remove_group(state.groups, "beta"));

  const std::string text = store::config_text(state);
  const std::string expected =
      "  \"groups\": {\n"
      "    \"zeta\": [\n"
      "      \"/z1\",\n"
      "      \"/z2\"\n"
      "    ],\n"
      "    \"ungrouped\": [\n"
      "      \"/u1\"\n"
      "    ],\n"
      "    \"alpha\": [\n"
      "      \"/a1\"\n"
      "    ]\n"
      "  },\n";
  // The text holds other settings besides the groups, so the block is searched for instead of
  // comparing the whole text.
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// A toggle adds a name that is absent and removes one that is present, matching case exactly:
// after "g", "G", "g" only "G" is left.
TEST(GroupOps, ToggleCollapsed) {
  std::set<std::string> collapsed;
  store::toggle_collapsed(collapsed, "g");
  store::toggle_collapsed(collapsed, "G");
  EXPECT_EQ(collapsed, (std::set<std::string>{"G", "g"}));
  store::toggle_collapsed(collapsed, "g");
  EXPECT_EQ(collapsed, (std::set<std::string>{"G"}));
}

}  // namespace
