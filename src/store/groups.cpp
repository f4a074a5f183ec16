#include "store/groups.h"

#include <utility>

namespace store {

Groups::Groups(std::vector<Group> listed) : groups_(std::move(listed)) {
  // Indexed once the count is known, in one pass: no rehashing, and the index is not
  // interleaved with the reading that made the lists. Repeats are folded in place.
  positions_.reserve(groups_.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const auto [at, added] = positions_.try_emplace(groups_[i].name, kept);
    if (!added) {
      groups_[at->second].files = std::move(groups_[i].files);
      continue;
    }
    if (kept != i) groups_[kept] = std::move(groups_[i]);
    ++kept;
  }
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(kept), groups_.end());
}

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
