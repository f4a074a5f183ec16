#pragma once
// What a screen shows, said without a terminal: pure code builds a frame as a list of
// drawing steps, and one place in the terminal layer copies them to the screen.

#include <map>
#include <string>
#include <vector>

namespace view {

// The color roles of the screens; added and removed mark the lines of the diff screen,
// failing a file whose check fails.
enum class Role { normal, highlight, group, error, added, removed, failing };

// Attributes by role, as the terminal library's attribute bits: the color set-up builds it
// and the drawing reads it.
using ColorMap = std::map<Role, unsigned>;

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
