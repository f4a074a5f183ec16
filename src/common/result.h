#pragma once
// One shape for outcomes that carry a sentence: either a value or a message naming
// the file and the cause.

#include <optional>
#include <string>
#include <utility>

namespace common {

// A failure's description, or success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string message) { return Status(std::move(message)); }
  bool ok() const { return !message_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return *message_; }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

// The operating system's message for errno, after the path it concerns.
std::string os_error(const std::string& path, int error_number);

}  // namespace common
