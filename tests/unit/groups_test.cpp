#include "store/groups.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>

namespace {

using store::FileList;
using store::Groups;

// Names a position index could mix up: equal up to a byte, a case, an embedded NUL, a
// trailing space, a raw byte against its UTF-8 character, composed against decomposed.
const std::string kNames[] = {
    "a",
    "A",
    "a ",
    "",
    std::string("a\0b", 3),
    std::string("a\0c", 3),
    "caf\xC3\xA9",
    "cafe\xCC\x81",
    "caf\xE9",
    "ungrouped",
    "Ungrouped",
    "b",
};

// What the groups should be: a plain list searched from the front.
using Model = std::vector<std::pair<std::string, FileList>>;

Model::iterator model_find(Model& model, const std::string& name) {
  auto it = model.begin();
  while (it != model.end() && it->first != name) ++it;
  return it;
}

void expect_matches(const Groups& groups, Model& model, int step) {
  Model listed;
  for (const store::Group& group : groups) listed.emplace_back(group.name, group.files);
  ASSERT_EQ(listed, model) << "order after step " << step;
  for (const std::string& name : kNames) {
    const auto it = model_find(model, name);
    const FileList* files = groups.find(name);
    if (it == model.end()) {
      EXPECT_EQ(files, nullptr) << "step " << step;
    } else {
      ASSERT_NE(files, nullptr) << "step " << step;
      EXPECT_EQ(*files, it->second) << "step " << step;
    }
  }
}

// Adds, fills and removes in a fixed pseudo-random order, now and then carrying on with a
// copy, a copy-assignment or a move of the groups while the one before is destroyed, and
// compares every name and the order with the plain list after each step.
TEST(Groups, FindsEveryNameThroughAddsRemovesCopiesAndMoves) {
  std::mt19937 random(7);
  auto groups = std::make_unique<Groups>();
  Model model;
  for (int step = 0; step < 3000; ++step) {
    const std::string& name = kNames[random() % std::size(kNames)];
    const auto it = model_find(model, name);
    switch (random() % 8) {
      case 0:
      case 1: {
        EXPECT_EQ(groups->erase(name), it != model.end()) << "step " << step;
        if (it != model.end()) model.erase(it);
        break;
      }
      case 2: {
        auto copy = std::make_unique<Groups>(*groups);
        groups = std::move(copy);
        break;
      }
      case 3: {
        auto assigned = std::make_unique<Groups>();
        assigned->get_or_add("left over");
        *assigned = *groups;
        groups = std::move(assigned);
        break;
      }
      case 4: {
        auto moved = std::make_unique<Groups>(std::move(*groups));
        groups = std::move(moved);
        break;
      }
      default: {
        groups->get_or_add(name).push_back(std::to_string(step));
        if (it == model.end()) {
          model.emplace_back(name, FileList{std::to_string(step)});
        } else {
          it->second.push_back(std::to_string(step));
        }
      }
    }
    expect_matches(*groups, model, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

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
  EXPECT_EQ(&copy.get_or_add("y"), copy.find("y"));
}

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

}  // namespace
