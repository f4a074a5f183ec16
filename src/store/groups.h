#pragma once
// The tracked files by group, in stored order: new groups and new paths go at the end.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/name_map.h"

namespace store {

using FileList = std::vector<std::string>;

struct Group {
  std::string name;
  FileList files;
  bool operator==(const Group&) const = default;
};

class Groups {
 public:
  const FileList* find(std::string_view name) const;
  FileList* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The named group's list; the group is added, empty, at the end when it is missing.
  FileList& get_or_add(std::string_view name);
  // Removes the named group; false when there is none.
  bool erase(std::string_view name);
  // Room for `count` groups, so that loading a known number moves none.
  void reserve(std::size_t count);

  auto begin() const { return groups_.begin(); }
  auto end() const { return groups_.end(); }
  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  // Equal when they hold the same groups in the same order.
  bool operator==(const Groups& other) const { return groups_ == other.groups_; }

 private:
  std::vector<Group> groups_;
  common::NameMap<std::size_t> positions_;  // of each name in groups_
};

// The group that `ac` fills and that receives the paths of a removed group.
inline constexpr std::string_view UNGROUPED = "ungrouped";

}  // namespace store
