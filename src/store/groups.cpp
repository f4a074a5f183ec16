/*
 * Finds groups by scanning from the front and hands out pointers and references into the vector
 * itself, so adding or erasing a group can leave one obtained earlier dangling.
 */
#include "store/groups.h"

#include <algorithm>
#include <utility>

namespace store {

const FileList* Groups::find(std::string_view name) const {
  const auto found = std::ranges::find(*this, name, &Group::name);
  return found == end() ? nullptr : &found->files;
}

FileList* Groups::find(std::string_view name) {
  return const_cast<FileList*>(std::as_const(*this).find(name));
}

FileList& Groups::get_or_add(std::string_view name) {
  if (FileList* found = find(name)) return *found;
  return emplace_back(Group{std::string(name), {}}).files;
}

bool Groups::erase(std::string_view name) {
  const auto found = std::ranges::find(*this, name, &Group::name);
  if (found == end()) return false;
  // Qualified because this class's own erase hides the vector's.
  vector::erase(found);
  return true;
}

}  // namespace store
