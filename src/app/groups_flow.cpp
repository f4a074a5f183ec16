#include "app/groups_flow.h"

#include <optional>
#include <string>
#include <utility>

#include "app/history_flow.h"
#include "common/paths.h"
#include "safety/sudo.h"
#include "store/group_ops.h"
#include "view/layout.h"

namespace app {

namespace {

// The message for a file another window moved or removed since this one showed it.
Reply changed_elsewhere(const std::string& path) {
  return {common::base_name(path) + " was changed in another window"};
}

// A new group's name that looks like a path was more likely typed as one (":ac vim ~/.vimrc"):
// asked about first.
bool group_name_meant(Stowly& stowly, Ui& ui, const std::string& name) {
  if (stowly.saved().groups.find(name) != nullptr) return true;
  if (name.find('/') == std::string::npos && !name.starts_with('~')) return true;
  return ui.confirm("make a group named '" + name + "'?");
}

constexpr const char* NO_GROUP_MADE = "no group made";

}  // namespace

Reply add_config(Stowly& stowly, Ui& ui, const std::string& group) {
  if (!group_name_meant(stowly, ui, group)) return {NO_GROUP_MADE};
  const std::optional<std::string> chosen =
      ui.pick_file(stowly.list().config_dir, stowly.saved().groups);
  if (!chosen) return {};
  bool tracked = false;
  Reply reply = stowly.change_to(*chosen, [&](store::SavedState& saved) {
    tracked = store::add_path(saved.groups, *chosen, group) == store::AddOutcome::already_tracked;
    return !tracked;
  });
  if (tracked) return {"already tracked!"};
  // Tracked all the same, and edited through sudo; nothing of it is ever kept.
  if (safety::access_of(*chosen) == safety::Access::root_only) {
    return reply.message.empty() ? Reply{safety::keeps_no_copy(*chosen)} : reply;
  }
  if (const common::Status kept = record_version(stowly, ui, *chosen, history::Event::added);
      !kept && reply.message.empty()) {
    return {no_history_of(*chosen, kept.message())};
  }
  return reply;
}

Reply remove_config(Stowly& stowly) {
  const std::optional<view::ViewRow> row = stowly.selected_row();
  if (!row || !row->is_file()) return {":rm stops tracking a file: select a file row"};
  const auto& [kind, path, group] = *row;
  bool gone = false;
  Reply reply = stowly.change([&](store::SavedState& saved) {
    gone = !store::remove_path(saved.groups, path, group);
    return !gone;
  });
  if (gone) return changed_elsewhere(path);
  return reply;
}

Reply add_group(Stowly& stowly, Ui& ui, const std::string& name) {
  if (stowly.saved().groups.find(name) != nullptr)
    return {"a group named " + name + " already exists"};
  if (!group_name_meant(stowly, ui, name)) return {NO_GROUP_MADE};
  return stowly.change(
      [&](store::SavedState& saved) { return store::add_group(saved.groups, name); });
}

Reply remove_group(Stowly& stowly, const std::string& name) {
  if (name == store::UNGROUPED) return {std::string(store::UNGROUPED) + " cannot be removed"};
  if (stowly.saved().groups.find(name) == nullptr) return {"no group named " + name};
  return stowly.change(
      [&](store::SavedState& saved) { return store::remove_group(saved.groups, name); });
}

Reply move_to_group(Stowly& stowly, Ui& ui, const std::string& name) {
  const std::optional<view::ViewRow> row = stowly.selected_row();
  if (!row || !row->is_file()) return {":mg moves a file: select a file row"};
  if (!group_name_meant(stowly, ui, name)) return {NO_GROUP_MADE};
  const auto& [kind, path, group] = *row;
  // Another window may have moved or removed the file since this one showed it: acting on
  // the groups read back in would then track it twice, or again.
  bool gone = false;
  Reply reply = stowly.change_to(path, [&](store::SavedState& saved) {
    gone = !store::move_path(saved.groups, path, group, name);
    return !gone;
  });
  if (gone) return changed_elsewhere(path);
  return reply;
}

Reply toggle_group(Stowly& stowly) {
  const std::optional<view::ViewRow> row = stowly.selected_row();
  if (!row || !row->is_group()) return {};
  const std::string group(row->group);
  return stowly.change([&](store::SavedState& saved) {
    store::toggle_collapsed(saved.collapsed_groups, group);
    return true;
  });
}

}  // namespace app
