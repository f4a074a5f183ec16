#pragma once
// The tracked files by group, in stored order: new groups and new paths go at the end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/name_index.h"
#include "common/string_list.h"

namespace store {

using FileList = common::StringList;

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
  // For loading many groups: adds a group at the end without looking its name up, which
  // is far cheaper for tens of thousands of them. Only `index_added` may follow.
  FileList& add_unindexed(std::string_view name);
  // Indexes every group; false when a name is there twice, and these groups are then not
  // to be used.
  bool index_added();
  // Room for `count` groups, so that loading a known number moves none.
  void reserve(std::size_t count);

  auto begin() const { return groups_.begin(); }
  auto end() const { return groups_.end(); }
  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  // Equal when they hold the same groups in the same order.
  bool operator==(const Groups& other) const { return groups_ == other.groups_; }

 private:
  auto name_at() const {
    return [this](std::size_t position) -> std::string_view { return groups_[position].name; };
  }

  FileList& add_at_end(std::string_view name);

  std::vector<Group> groups_;
  common::NameIndex index_;                  // position of each name in groups_
  std::vector<std::uint32_t> added_hashes_;  // of each name added unindexed, in order
};

// The group that `ac` fills and that receives the paths of a removed group.
inline constexpr std::string_view UNGROUPED = "ungrouped";

}  // namespace store
