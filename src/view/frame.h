#pragma once
// What a screen shows, said without a terminal: pure code builds a frame as a list of
// drawing steps, and one place in the terminal layer copies them to the screen.

#include <string>
#include <vector>

#include "view/roles.h"

namespace view {

// One drawing step: text written at (row, col) in the role's attribute. A step the terminal
// refuses is left out alone; the others are still drawn.
struct ScreenText {
  int row = 0;
  int col = 0;
  std::string text;
  Role role = Role::normal;
  bool operator==(const ScreenText&) const = default;
};

using Frame = std::vector<ScreenText>;

// A line of a list or a text, in its role, placed where its screen draws it.
struct Line {
  std::string text;
  Role role = Role::normal;
  bool operator==(const Line&) const = default;
};

}  // namespace view
