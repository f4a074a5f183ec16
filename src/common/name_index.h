#pragma once
// Where each name sits in a list that keeps its own order, so that a name is found without
// a scan. It holds positions, never pointers: a copy of the list and its index stays valid
// however the list's storage moves.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace common {

class NameIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The position of `name`, or npos.
  std::size_t find(std::string_view name) const;
  // Records `name` at `position` unless it is known; gives the position it has and whether
  // it was new.
  std::pair<std::size_t, bool> insert(const std::string& name, std::size_t position);
  // Forgets `name`, which sat at `position`; the names after it move up by one, as they do
  // in the list. Linear, which suits an operation as rare as removing.
  void erase(std::string_view name, std::size_t position);
  void reserve(std::size_t count) { positions_.reserve(count); }

 private:
  // Transparent, so a lookup by string_view builds no string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
};

}  // namespace common
