#pragma once
// What a screen line holds, said without a terminal: pure code builds a frame as a list of
// these, and one place in the terminal layer copies them to the screen.

#include <map>
#include <string>
#include <vector>

namespace view {

// The color roles of the colors map.
enum class Role { normal, highlight, group, error };

const char* role_name(Role role);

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

// Attributes by role name ("normal", "highlight", "group", "error"), as the terminal
// library's attribute bits.
using ColorMap = std::map<std::string, unsigned>;

}  // namespace view
