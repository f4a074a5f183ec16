/*
 * Names a role by its enumerator's value, so NAMES must follow Role's declaration order.
 */
#include "view/roles.h"

namespace view {

const char* role_name(Role role) {
  static constexpr const char* NAMES[] = {"normal", "highlight", "group",  "error",
                                          "added",  "removed",   "failing"};
  return NAMES[static_cast<int>(role)];
}

}  // namespace view
