/*
 * Works out the confirmation box as plain values: confirm_box gives its place and size,
 * confirm_frame the two text rows for that width, and answer_for turns a key into an answer.
 */
#include "dialogs/confirm.h"

#include <algorithm>

#include "common/keys.h"
#include "common/text.h"
#include "view/layout.h"

namespace dialogs {

namespace {

constexpr int BOX_HEIGHT = 5;
constexpr int BOX_WIDTH = 50;
// Two columns on each side: the texts start at column 2.
constexpr int BOX_TEXT_MARGIN = 4;

}  // namespace

PopupBox confirm_box(int screen_height, int screen_width, long question_width) {
  const long wanted = std::max<long>(BOX_WIDTH, question_width + BOX_TEXT_MARGIN);
  PopupBox box;
  box.height = std::clamp(screen_height, 0, BOX_HEIGHT);
  box.width = static_cast<int>(std::clamp<long>(screen_width, 0, wanted));
  const long top = view::floor_div(screen_height, 2) - BOX_HEIGHT / 2;
  const long left = view::floor_div(screen_width, 2) - wanted / 2;
  // On 40 columns a 50-wide box would start at 20 - 25 = -5, so it moves to 0. The inner max keeps
  // the upper bound from falling below 0, which std::clamp does not allow.
  box.top = static_cast<int>(std::clamp(top, 0L, std::max(0L, 0L + screen_height - box.height)));
  box.left = static_cast<int>(std::clamp(left, 0L, std::max(0L, 0L + screen_width - box.width)));
  return box;
}

view::Frame confirm_frame(const std::string& question, int box_width, const std::string& hint) {
  const long room = static_cast<long>(box_width) - BOX_TEXT_MARGIN;
  return {
      {1, 2, common::cut_to(question, room), view::Role::normal},
      {3, 2, common::cut_to(hint.empty() ? "y = confirm   n / esc = cancel" : hint, room),
       view::Role::group},
  };
}

Answer answer_for(int key) {
  if (key == 'y') return Answer::yes;
  if (key == 'n' || key == 'q' || key == common::keys::ESCAPE) return Answer::no;
  return Answer::none;
}

}  // namespace dialogs
