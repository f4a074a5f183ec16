/*
 * Checks that the list of groups and the lookup by name stay in step through copying, erasing,
 * adding and loading from config text. Equality depends on the names, paths and order alone, not
 * on the steps that led there.
 */
#include "store/groups.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "store/config.h"

namespace {

using store::FileList;
using store::Groups;

// A copy must not look names up through anything the original owns, so the original is changed and
// then destroyed before the copy is used.
TEST(Groups, ACopyFindsItsOwnListsAfterTheOriginalChangesAndGoes) {
  auto original = std::make_unique<Groups>();
  original->get_or_add("x").push_back("/x");
  original->get_or_add("y").push_back("/y");
  Groups copy = *original;

  original->erase("x");
  original->get_or_add("y").push_back("/y2");
  original->get_or_add("z");
  original.reset();

  copy.find("y")->push_back("/copy");
  ASSERT_NE(copy.find("x"), nullptr);
  EXPECT_EQ(*copy.find("x"), FileList{"/x"});
  EXPECT_EQ(*copy.find("y"), (FileList{"/y", "/copy"}));
  EXPECT_FALSE(copy.contains("z"));
  // Asking for a name that exists returns the very same list, not a second one.
  EXPECT_EQ(&copy.get_or_add("y"), copy.find("y"));
}

// Erasing "gone" shifts "a" to the front, and no trace of that may affect the comparison.
TEST(Groups, EqualityIsTheListsInOrderWhateverHappenedBefore) {
  Groups direct;
  direct.get_or_add("a");
  direct.get_or_add("b").push_back("/b");

  Groups roundabout;
  roundabout.get_or_add("gone");
  roundabout.get_or_add("a");
  roundabout.erase("gone");
  roundabout.get_or_add("b").push_back("/b");
  EXPECT_EQ(direct, roundabout);

  Groups swapped;
  swapped.get_or_add("b").push_back("/b");
  swapped.get_or_add("a");
  EXPECT_NE(direct, swapped);
}

// Loaded in one go: a repeated name keeps its first place and takes the later list, and the
// result finds and adds like one built a group at a time.
TEST(Groups, LoadingFoldsRepeatsIntoTheFirstPlace) {
  const common::Result<store::SavedState> loaded = store::parse_config(
      R"({"groups": {"a": ["/1"], "b": ["/2"], "a": ["/3"], "c": [], "b": [], "a": ["/4"]}})",
      "config.json");
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  // The loaded result is const, so a copy is taken to change.
  Groups listed = loaded->groups;
  Groups step_by_step;
  step_by_step.get_or_add("a") = {"/4"};
  step_by_step.get_or_add("b");
  step_by_step.get_or_add("c");
  EXPECT_EQ(listed, step_by_step);
  ASSERT_NE(listed.find("c"), nullptr);
  listed.find("c")->push_back("/c");
  listed.get_or_add("d").push_back("/d");
  EXPECT_EQ(*listed.find("c"), FileList{"/c"});
  EXPECT_EQ(*listed.find("d"), FileList{"/d"});
  EXPECT_TRUE(listed.erase("a"));
  // Erasing the first group moves the others up one place, and "d" must still be found at its new
  // place.
  EXPECT_EQ(listed.begin()->name, "b");
  EXPECT_EQ(*listed.find("d"), FileList{"/d"});
}

}  // namespace
