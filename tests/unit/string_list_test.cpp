/*
 * Checks a list of strings against a plain vector that takes the same changes. A seeded generator
 * picks one change at a time, applies it to both, and the two are compared before the next, so a
 * failure names the step that broke the list. A second test pins down equality on short lists.
 */
#include "common/string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using common::StringList;
using test_support::strings_of;

// Every change, at random, made to the list (copies and moves among them) and to plain strings side
// by side: the list reads back as the plain strings after each one, by index and by iterator.
TEST(StringList, ReadsBackWhatEveryChangeLeft) {
  std::mt19937 random(11);
  StringList list;
  std::vector<std::string> model;
  const auto some_string = [&] {
    std::string s(random() % 5, 'a');
    // About one character in three is a NUL, and a string may be empty, so lengths can't be told
    // from a terminator.
    for (char& c : s) c = static_cast<char>(random() % 3 == 0 ? '\0' : 'a' + random() % 26);
    return s;
  };
  for (int step = 0; step < 2000; ++step) {
    switch (random() % 7) {
      case 0:
      case 1: {
        const std::string s = some_string();
        list.push_back(s);
        model.push_back(s);
        break;
      }
      case 2:
        if (!model.empty()) {
          const std::size_t at = random() % model.size();
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 3: {
        const bool keep = random() % 2 == 0;
        const std::string s = some_string();
        // A writer that returns false takes back what it wrote: the model gets nothing then.
        EXPECT_EQ(list.push_back_written([&](std::string& text) {
          text += s;
          return keep;
        }),
                  keep);
        if (keep) model.push_back(s);
        break;
      }
      case 4: {
        const StringList other{some_string(), some_string()};
        list.append(other);
        model.insert(model.end(), other.begin(), other.end());
        break;
      }
      case 5: {
        const StringList copy(list);
        list = copy;
        break;
      }
      case 6: {
        // Starts out filled, so an assignment that kept old strings would show.
        StringList other{"left over", "and more"};
        other = list;
        EXPECT_EQ(other, list);
        list = std::move(other);
        break;
      }
    }
    ASSERT_EQ(list.size(), model.size()) << "step " << step;
    ASSERT_EQ(strings_of(list), model) << "step " << step;
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list[i], model[i]);
  }
}

TEST(StringList, EqualOnlyWithTheSameStrings) {
  EXPECT_EQ((StringList{"ab", "c"}), (StringList{"ab", "c"}));
  // Both hold the characters abc in two strings; just the place of the cut differs.
  EXPECT_NE((StringList{"ab", "c"}), (StringList{"a", "bc"}));
  EXPECT_NE((StringList{"ab", ""}), (StringList{"ab"}));
  EXPECT_EQ(StringList{}, StringList{});
  StringList cleared{"x"};
  cleared.clear();
  EXPECT_EQ(cleared, StringList{});
}

}  // namespace
