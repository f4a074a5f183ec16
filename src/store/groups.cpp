#include "store/groups.h"

namespace store {

const FileList* Groups::find(std::string_view name) const {
  const auto found = positions_.find(name);
  return found == positions_.end() ? nullptr : &groups_[found->second].files;
}

FileList* Groups::find(std::string_view name) {
  const auto found = positions_.find(name);
  return found == positions_.end() ? nullptr : &groups_[found->second].files;
}

FileList& Groups::get_or_add(std::string_view name) {
  const auto [at, added] = positions_.try_emplace(std::string(name), groups_.size());
  if (!added) return groups_[at->second].files;
  Group& group = groups_.emplace_back();
  group.name = name;
  return group.files;
}

bool Groups::erase(std::string_view name) {
  const auto found = positions_.find(name);
  if (found == positions_.end()) return false;
  const std::size_t position = found->second;
  positions_.erase(found);
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(position));
  // Every later group moved up by one.
  for (auto& [group_name, at] : positions_) {
    if (at > position) --at;
  }
  return true;
}

void Groups::reserve(std::size_t count) {
  groups_.reserve(count);
  positions_.reserve(count);
}

}  // namespace store
