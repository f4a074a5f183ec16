#pragma once
// The color roles of the screens, and the map from role to terminal attribute that the
// color set-up builds and the drawing reads.

#include <map>

namespace view {

// The last two mark the lines of the diff screen.
enum class Role { normal, highlight, group, error, added, removed };

// The role's name, for messages: "normal", "highlight", "group", "error", "added",
// "removed".
const char* role_name(Role role);

// Attributes by role, as the terminal library's attribute bits.
using ColorMap = std::map<Role, unsigned>;

}  // namespace view
