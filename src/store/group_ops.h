#pragma once
// The rules for changing what is tracked, over the plain data. Each operation says
// whether it changed anything, so the caller knows whether to save and rebuild; a refusal
// leaves everything as it was.

#include <set>
#include <string>

#include "store/groups.h"

namespace store {

enum class AddOutcome { added, already_tracked };

// Appends `path` to `group` (created at the end when missing), unless any group already
// holds the exact path: then nothing changes and no group is created.
AddOutcome add_path(Groups& groups, const std::string& path, const std::string& group);

// Removes the first occurrence of `path` from `group`; false when that group does not hold it.
bool remove_path(Groups& groups, const std::string& path, const std::string& group);

// Adds an empty group at the end; false when the name is empty or taken.
bool add_group(Groups& groups, const std::string& name);

// Hands the group's paths, in order, to the end of "ungrouped" (created at the end when
// missing) and deletes the group; false for a missing group or "ungrouped" itself.
bool remove_group(Groups& groups, const std::string& name);

// Takes `path` out of `from_group` and appends it to `to_group` (created at the end when
// missing), so a move to its own group puts the path last. False, with nothing changed, when
// `from_group` no longer holds the path (another window moved or removed it).
bool move_path(Groups& groups, const std::string& path, const std::string& from_group,
               const std::string& to_group);

// Folds an unfolded group and unfolds a folded one.
void toggle_collapsed(std::set<std::string>& collapsed, const std::string& group);

}  // namespace store
