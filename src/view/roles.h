#pragma once
// The color roles of the screens, and the map from role to terminal attribute that the
// color set-up builds and the drawing reads.

#include <map>
#include <string>

namespace view {

enum class Role { normal, highlight, group, error };

// The role's key in the colors map: "normal", "highlight", "group", "error".
const char* role_name(Role role);

// Attributes by role name, as the terminal library's attribute bits.
using ColorMap = std::map<std::string, unsigned>;

}  // namespace view
