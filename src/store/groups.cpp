#include "store/groups.h"

namespace store {

const FileList* Groups::find(std::string_view name) const {
  const std::size_t position = index_.find(name, name_at());
  return position == common::NameIndex::npos ? nullptr : &groups_[position].files;
}

FileList* Groups::find(std::string_view name) {
  const std::size_t position = index_.find(name, name_at());
  return position == common::NameIndex::npos ? nullptr : &groups_[position].files;
}

FileList& Groups::get_or_add(std::string_view name) {
  const auto [position, added] = index_.insert(name, groups_.size(), name_at());
  if (added) groups_.push_back(Group{std::string(name), {}});
  return groups_[position].files;
}

FileList& Groups::add_unindexed(std::string_view name) {
  groups_.push_back(Group{std::string(name), {}});
  return groups_.back().files;
}

bool Groups::index_added() {
  return index_.rebuild(groups_.size(), name_at());
}

bool Groups::erase(std::string_view name) {
  const std::size_t position = index_.find(name, name_at());
  if (position == common::NameIndex::npos) return false;
  groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(position));
  index_.rebuild(groups_.size(), name_at());
  return true;
}

void Groups::reserve(std::size_t count) {
  groups_.reserve(count);
  index_.reserve(count);
}

}  // namespace store
