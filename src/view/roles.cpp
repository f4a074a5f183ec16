#include "view/roles.h"

namespace view {

const char* role_name(Role role) {
  switch (role) {
    case Role::normal:
      return "normal";
    case Role::highlight:
      return "highlight";
    case Role::group:
      return "group";
    case Role::error:
      return "error";
    case Role::added:
      return "added";
    case Role::removed:
      return "removed";
    case Role::failing:
      return "failing";
  }
  return "normal";
}

}  // namespace view
