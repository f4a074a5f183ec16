#include "store/groups.h"

#include <utility>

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
  if (added) return add_at_end(name);
  return groups_[position].files;
}

FileList& Groups::add_at_end(std::string_view name) {
  // Made in place: a group made aside and moved in costs a move and a destruction more,
  // forty thousand times over for a large file.
  Group& group = groups_.emplace_back();
  group.name.assign(name);
  return group.files;
}

FileList& Groups::add_unindexed(std::string_view name) {
  added_hashes_.push_back(common::NameIndex::hash_of(name));
  return add_at_end(name);
}

bool Groups::index_added() {
  const std::vector<std::uint32_t> hashes = std::exchange(added_hashes_, {});
  if (hashes.size() != groups_.size()) return index_.rebuild(groups_.size(), name_at());
  return index_.rebuild_hashed(hashes, name_at());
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
  added_hashes_.reserve(count);
}

}  // namespace store
