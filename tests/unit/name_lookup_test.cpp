// Groups and JSON objects find names through a map of positions in their own ordered lists.
// One test drives both through the changes that could put the map out of step with the list: adds,
// removals (which shift every later position), copies, copy-assignments and moves, with the
// copied-from container destroyed each time.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/groups.h"
#include "store/json.h"

namespace {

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

// Each container seen the same way: set a name's number, erase a name, find a name's
// number (-1 when absent), and list the names with their numbers in order.
struct GroupsUnderTest {
  using Container = store::Groups;
  static void set(Container& c, const std::string& name, int value) {
    c.get_or_add(name) = store::FileList{std::to_string(value)};
  }
  static void erase(Container& c, const std::string& name) { c.erase(name); }
  static int find(const Container& c, const std::string& name) {
    const store::FileList* files = c.find(name);
    return files == nullptr ? -1 : std::stoi(std::string(files->front()));
  }
  static std::vector<std::pair<std::string, int>> listed(const Container& c) {
    std::vector<std::pair<std::string, int>> out;
    for (const store::Group& group : c)
      out.emplace_back(group.name, std::stoi(std::string(group.files.front())));
    return out;
  }
};

struct ObjectUnderTest {
  using Container = store::json::Object;
  static void set(Container& c, const std::string& name, int value) {
    c.set(name, store::json::Number::from_integer(value));
  }
  static void erase(Container& c, const std::string& name) { c.erase(name); }
  static int find(const Container& c, const std::string& name) {
    const store::json::Value* value = c.find(name);
    return value == nullptr ? -1 : std::stoi(value->as_number().digits);
  }
  static std::vector<std::pair<std::string, int>> listed(const Container& c) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [name, value] : c) out.emplace_back(name, std::stoi(value.as_number().digits));
    return out;
  }
};

template <class T>
class NameIndexed : public ::testing::Test {};
using Containers = ::testing::Types<GroupsUnderTest, ObjectUnderTest>;
TYPED_TEST_SUITE(NameIndexed, Containers);

TYPED_TEST(NameIndexed, FindsEveryNameThroughAddsRemovesCopiesAndMoves) {
  using Container = typename TypeParam::Container;
  std::mt19937 random(7);
  auto container = std::make_unique<Container>();
  // What the container should hold: a plain list searched from the front.
  std::vector<std::pair<std::string, int>> model;
  const auto model_find = [&](const std::string& name) {
    auto it = model.begin();
    while (it != model.end() && it->first != name) ++it;
    return it;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string& name = kNames[random() % std::size(kNames)];
    const auto it = model_find(name);
    switch (random() % 8) {
      case 0:
      case 1:
        TypeParam::erase(*container, name);
        if (it != model.end()) model.erase(it);
        break;
      case 2:
        container = std::make_unique<Container>(*container);
        break;
      case 3: {
        auto assigned = std::make_unique<Container>();
        TypeParam::set(*assigned, "left over", -2);
        *assigned = *container;
        container = std::move(assigned);
        break;
      }
      case 4:
        container = std::make_unique<Container>(std::move(*container));
        break;
      default:
        TypeParam::set(*container, name, step);
        if (it == model.end()) {
          model.emplace_back(name, step);
        } else {
          it->second = step;
        }
    }
    ASSERT_EQ(TypeParam::listed(*container), model) << "order after step " << step;
    for (const std::string& each : kNames) {
      const auto found = model_find(each);
      ASSERT_EQ(TypeParam::find(*container, each), found == model.end() ? -1 : found->second)
          << "step " << step;
    }
  }
}

}  // namespace
