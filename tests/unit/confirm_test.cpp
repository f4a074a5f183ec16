/*
 * Checks the yes-or-no box in three steps: where it stands on the screen, how much of the question
 * fits in it, and which keys answer it. The expected numbers hang together, because the text gets
 * four columns less than the box that confirm_box works out.
 */
#include "dialogs/confirm.h"

#include <gtest/gtest.h>

#include "common/keys.h"

namespace {

TEST(ConfirmPopup, BoxIsCentredAndShrinksToSmallScreens) {
  struct Case {
    int height;
    int width;
    dialogs::PopupBox box;
  };
  // The top row is half the height minus 2 and the left column half the width minus 25, rounded
  // down and not below 0. For 24 by 80 that gives 12 - 2 = 10 and 40 - 25 = 15.
  const Case cases[] = {
      {24, 80, {10, 15, 5, 50}},  // rows 10-14, columns 15-64
      {25, 81, {10, 15, 5, 50}}, {5, 50, {0, 0, 5, 50}},   {6, 51, {1, 0, 5, 50}},
      {4, 80, {0, 15, 4, 50}},   {24, 49, {10, 0, 5, 49}}, {3, 20, {0, 0, 3, 20}},
      {0, 0, {0, 0, 0, 0}},      {-3, -1, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::confirm_box(c.height, c.width), c.box) << c.height << "x" << c.width;
  }
}

// A question to be read whole (where every version goes) is never cut while the screen has
// room: the box grows around it, centred, and only the screen's edge stops it.
TEST(ConfirmPopup, AWholeQuestionWidensTheBoxAsFarAsTheScreen) {
  const std::string question =
      "push every version of 3 files to ssh://backup.example/home/ana/h.git?";
  const long length = static_cast<long>(question.size());
  const dialogs::PopupBox wide = dialogs::confirm_box(24, 100, length);
  // The question has 69 characters, so the box is 73 wide and starts at column 50 - 36 = 14.
  EXPECT_EQ(wide, (dialogs::PopupBox{10, 14, 5, 73}));
  EXPECT_EQ(dialogs::confirm_frame(question, wide.width)[0].text, question);
  EXPECT_EQ(dialogs::confirm_box(24, 60, length), (dialogs::PopupBox{10, 0, 5, 60}));
  EXPECT_EQ(dialogs::confirm_box(24, 80, 10), dialogs::confirm_box(24, 80));
}

TEST(ConfirmPopup, QuestionIsCutToTheBox) {
  const std::string name(40, 'n');
  const std::string question = "rollback " + name + "?";
  ASSERT_EQ(question.size(), 50u);
  // A box of 50 leaves 46 columns: 9 for "rollback " and 37 for the name.
  EXPECT_EQ(dialogs::confirm_frame(question, 50)[0].text, "rollback " + name.substr(0, 37));
  EXPECT_EQ(dialogs::confirm_frame("rollback a.conf?", 50)[0].text, "rollback a.conf?");
  EXPECT_EQ(dialogs::confirm_frame("\xC3\xA9\xC3\xA9\xC3\xA9", 6)[0].text, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(dialogs::confirm_frame("abc", 3)[0].text, "");
}

TEST(ConfirmPopup, OnlyLowerCaseYSaysYes) {
  using dialogs::Answer;
  // Enter and the capital letters give none, so pressing Enter out of habit confirms nothing.
  const std::pair<int, Answer> cases[] = {
      {'y', Answer::yes},
      {'n', Answer::no},
      {'q', Answer::no},
      {common::keys::ESCAPE, Answer::no},
      {'Y', Answer::none},
      {'N', Answer::none},
      {common::keys::ENTER, Answer::none},
      {common::keys::NONE, Answer::none},
      {common::keys::RESIZE, Answer::none},
  };
  for (const auto& [key, answer] : cases) EXPECT_EQ(dialogs::answer_for(key), answer) << key;
}

}  // namespace
