#include "store/groups.h"

namespace store {

const FileList* Groups::find(std::string_view name) const {
  for (const Group& group : groups_) {
    if (group.name == name) return &group.files;
  }
  return nullptr;
}

FileList* Groups::find(std::string_view name) {
  for (Group& group : groups_) {
    if (group.name == name) return &group.files;
  }
  return nullptr;
}

FileList& Groups::get_or_add(std::string_view name) {
  if (FileList* files = find(name)) return *files;
  groups_.push_back(Group{std::string(name), {}});
  return groups_.back().files;
}

bool Groups::erase(std::string_view name) {
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if (it->name == name) {
      groups_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace store
