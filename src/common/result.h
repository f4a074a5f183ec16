#pragma once
// Outcomes as values: a value, or a failure that carries a sentence naming the file and
// the cause. The kind tells apart the failures the program answers differently.

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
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

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}
  static Result failure(std::string message, Failure kind = Failure::failed) {
    return Error{kind, std::move(message)};
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const T& operator*() const { return value(); }
  T& operator*() { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Error& error() const { return std::get<1>(state_); }
  Failure kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> state_;
};

// Success with nothing to give, or a failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}
  static Result failure(std::string message, Failure kind = Failure::failed) {
    return Error{kind, std::move(message)};
  }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  Failure kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::optional<Error> error_;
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
