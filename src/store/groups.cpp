#include "store/groups.h"

namespace store {

const FileList* Groups::find(std::string_view name) const {
  const std::size_t position = index_.find(name);
  return position == common::NameIndex::npos ? nullptr : &groups_[position].files;
}

FileList* Groups::find(std::string_view name) {
  const std::size_t position = index_.find(name);
  return position == common::NameIndex::npos ? nullptr : &groups_[position].files;
}

FileList& Groups::get_or_add(std::string_view name) {
  if (FileList* files = find(name)) return *files;
  groups_.push_back(Group{std::string(name), {}});
  index_.insert(groups_.back().name, groups_.size() - 1);
  return groups_.back().files;
}

bool Groups::erase(std::string_view name) {
  const std::size_t position = index_.find(name);
  if (position == common::NameIndex::npos) return false;
  // The index first: `name` may be a view of the name about to go.
  index_.erase(name, position);
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

}  // namespace store
