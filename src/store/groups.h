#pragma once
// The tracked files by group, in stored order: new groups and new paths go at the end.

#include <string>
#include <string_view>
#include <vector>

namespace store {

using FileList = std::vector<std::string>;

struct Group {
  std::string name;
  FileList files;
  bool operator==(const Group&) const = default;
};

// Each name once; a name is found by a scan, as a user keeps a few dozen groups at most.
class Groups : private std::vector<Group> {
 public:
  using vector::begin;
  using vector::empty;
  using vector::end;
  using vector::size;

  Groups() = default;
  // From groups whose names are all different.
  explicit Groups(std::vector<Group> groups) : vector(std::move(groups)) {}

  const FileList* find(std::string_view name) const;
  FileList* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The named group's list; the group is added, empty, at the end when it is missing.
  FileList& get_or_add(std::string_view name);
  // Removes the named group; false when there is none.
  bool erase(std::string_view name);
  // Equal when they hold the same groups in the same order.
  bool operator==(const Groups& other) const = default;
};

// The group that `ac` fills and that receives the paths of a removed group.
inline constexpr std::string_view UNGROUPED = "ungrouped";

}  // namespace store
