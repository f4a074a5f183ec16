#pragma once
// The yes/no confirmation box, worked out without a terminal: where it sits, what it says,
// and what a key answers.

#include <string>

#include "view/frame.h"

namespace dialogs {

// A box on the screen: top-left corner and size.
struct PopupBox {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
  bool operator==(const PopupBox&) const = default;
};

// The confirmation box of an h x w screen: 5 x 50, centred at (h div 2 - 2, w div 2 - 25).
// Where that does not fit, the box shrinks to the screen (at most h rows, w columns) and
// moves just enough to lie wholly on it; on an empty screen its size is 0. A question that
// must be read whole (`question_width` characters, 0 for any other) widens the box to hold
// it, as far as the screen allows.
PopupBox confirm_box(int screen_height, int screen_width, long question_width = 0);

// The box's inside, in its own rows and columns: the question, then the answer line (`hint`,
// or "y = confirm   n / esc = cancel" when empty), each cut to the box width less 4 (46 for
// the 50-wide box).
view::Frame confirm_frame(const std::string& question, int box_width, const std::string& hint = {});

enum class Answer { none, yes, no };

// Only a lower-case "y" says yes; "n", "q" and Esc say no; every other key, none.
Answer answer_for(int key);

}  // namespace dialogs
