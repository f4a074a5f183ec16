#include "store/groups.h"

#include <utility>

namespace store {

const FileList* Groups::find(std::string_view name) const {
  const auto found = positions_.find(name);
  return found == positions_.end() ? nullptr : &groups_[found->second].files;
}

FileList* Groups::find(std::string_view name) {
  return const_cast<FileList*>(std::as_const(*this).find(name));
}

FileList& Groups::get_or_add(std::string_view name) {
  const auto [at, added] = positions_.try_emplace(std::string(name), groups_.size());
  if (!added) return groups_[at->second].files;
  Group& group = groups_.emplace_back();
  group.name = name;
  return group.files;
}

bool Groups::erase(std::string_view name) {
  return common::erase_named(positions_, groups_, name);
}

void Groups::reserve(std::size_t count) {
  groups_.reserve(count);
  positions_.reserve(count);
}

}  // namespace store
