#pragma once
// A map from names to values that is looked up by a string_view without making a string.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace common {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

template <class Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

// Takes `name` out of `positions`, the index of a vector in order, and its entry out of
// `items`, whose later entries each move up by one; false when the name is not there.
template <class Items>
bool erase_named(NameMap<std::size_t>& positions, Items& items, std::string_view name) {
  const auto found = positions.find(name);
  if (found == positions.end()) return false;
  const std::size_t position = found->second;
  positions.erase(found);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [item_name, at] : positions) {
    if (at > position) --at;
  }
  return true;
}

}  // namespace common
