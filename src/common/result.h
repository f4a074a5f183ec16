#pragma once
// Outcomes as values: a value, or a failure that carries a sentence naming the file and
// the cause. The kind tells apart the failures the program answers differently.

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

enum class Failure {
  failed,        // went wrong; the message says how
  not_found,     // there was nothing to work on
  cancelled,     // the user stopped it
  beyond_limit,  // larger or deeper than the program takes
};

struct Error {
  Failure kind = Failure::failed;
  std::string message;
};

// Result<> (Status) is success with nothing to give, or a failure.
template <class T = void>
class [[nodiscard]] Result {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  Result() requires std::is_void_v<T> {}
  Result(Value value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}
  static Result failure(std::string message, Failure kind = Failure::failed) {
    return Error{kind, std::move(message)};
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const Value& value() const { return std::get<0>(state_); }
  Value& value() { return std::get<0>(state_); }
  const Value& operator*() const { return value(); }
  Value& operator*() { return value(); }
  const Value* operator->() const { return &value(); }
  Value* operator->() { return &value(); }

  const Error& error() const { return std::get<1>(state_); }
  Failure kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::variant<Value, Error> state_;
};

using Status = Result<>;

// A failure before the screen is touched; main reports it as "stowly: <what>" with status 1.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operating system's message for errno, after the path it concerns.
inline std::string os_error(const std::string& path, int error_number) {
  return path + ": " + std::strerror(error_number);
}

}  // namespace common
