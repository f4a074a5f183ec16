/*
 * Joins a path and the system's text for an errno value.
 */
#include "common/result.h"

#include <cstring>

namespace common {

std::string os_error(const std::string& path, int error_number) {
  return path + ": " + std::strerror(error_number);
}

}  // namespace common
