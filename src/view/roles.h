#pragma once
// The color roles of the screens, and the map from role to terminal attribute that the
// color set-up builds and the drawing reads.

#include <map>

namespace view {

// added and removed mark the lines of the diff screen; failing, a file whose check fails.
enum class Role { normal, highlight, group, error, added, removed, failing };

// Attributes by role, as the terminal library's attribute bits.
using ColorMap = std::map<Role, unsigned>;

}  // namespace view
