#include "common/name_index.h"

namespace common {

std::size_t NameIndex::find(std::string_view name) const {
  const auto it = positions_.find(name);
  return it == positions_.end() ? npos : it->second;
}

std::pair<std::size_t, bool> NameIndex::insert(const std::string& name, std::size_t position) {
  const auto [it, inserted] = positions_.try_emplace(name, position);
  return {it->second, inserted};
}

void NameIndex::erase(std::string_view name, std::size_t position) {
  const auto it = positions_.find(name);
  if (it == positions_.end()) return;
  positions_.erase(it);
  for (auto& entry : positions_) {
    if (entry.second > position) --entry.second;
  }
}

}  // namespace common
