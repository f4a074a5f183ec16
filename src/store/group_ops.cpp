#include "store/group_ops.h"

#include <algorithm>

namespace store {

namespace {

bool erase_first(FileList& files, const std::string& path) {
  const auto it = std::find(files.begin(), files.end(), path);
  if (it == files.end()) return false;
  files.erase(it);
  return true;
}

bool holds(const FileList& files, const std::string& path) {
  return std::find(files.begin(), files.end(), path) != files.end();
}

}  // namespace

AddOutcome add_path(Groups& groups, const std::string& path, const std::string& group) {
  for (const Group& each : groups) {
    if (holds(each.files, path)) return AddOutcome::already_tracked;
  }
  groups.get_or_add(group).push_back(path);
  return AddOutcome::added;
}

bool remove_path(Groups& groups, const std::string& path, const std::string& group) {
  FileList* files = groups.find(group);
  return files != nullptr && erase_first(*files, path);
}

bool add_group(Groups& groups, const std::string& name) {
  if (name.empty() || groups.contains(name)) return false;
  groups.get_or_add(name);
  return true;
}

bool remove_group(Groups& groups, const std::string& name) {
  if (name == UNGROUPED || !groups.contains(name)) return false;
  // Copied first: adding "ungrouped" may move the lists. It is added before the named
  // group goes, but it lands at the end of the stored order either way.
  const FileList moving = *groups.find(name);
  FileList& ungrouped = groups.get_or_add(UNGROUPED);
  ungrouped.insert(ungrouped.end(), moving.begin(), moving.end());
  groups.erase(name);
  return true;
}

bool move_path(Groups& groups, const std::string& path, const std::string& from_group,
               const std::string& to_group) {
  const FileList* from = groups.find(from_group);
  if (from == nullptr || !holds(*from, path)) return false;
  groups.get_or_add(to_group);
  // Found again: adding the group may have moved the lists.
  erase_first(*groups.find(from_group), path);
  FileList& to = *groups.find(to_group);
  if (!holds(to, path)) to.push_back(path);
  return true;
}

void toggle_collapsed(std::set<std::string>& collapsed, const std::string& group) {
  if (collapsed.erase(group) == 0) collapsed.insert(group);
}

}  // namespace store
