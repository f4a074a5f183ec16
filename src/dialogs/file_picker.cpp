#include "dialogs/file_picker.h"

#include <algorithm>

#include "common/files.h"
#include "common/keys.h"
#include "common/paths.h"
#include "common/text.h"
#include "dialogs/listing.h"
#include "view/layout.h"

namespace dialogs {

namespace {

constexpr int LABEL_COL = 2;

enum class PickerKey { none, open, parent };

// The picker's keys besides the moves.
constexpr view::KeyBinding<PickerKey> PICKER_KEYS[] = {
    {{common::keys::ENTER, common::keys::PAD_ENTER},
     PickerKey::open,
     "open the folder, or choose the file"},
    {{common::keys::BACKSPACE, common::keys::BACKSPACE_DELETE, common::keys::BACKSPACE_CTRL_H},
     PickerKey::parent,
     "the folder above"},
};

constexpr view::MotionHelp PICKER_MOTIONS[] = {
    {view::Motion::line_down, "the next entry"},
    {view::Motion::line_up, "the entry before"},
    {view::Motion::back, "cancel"},
};

}  // namespace

std::vector<view::KeyHelp> picker_help() {
  return view::screen_help(PICKER_MOTIONS, PICKER_KEYS);
}

long scroll_for(long selected, long scroll, long visible) {
  if (selected < scroll) return selected;
  if (selected >= scroll + visible) return selected - visible + 1;
  return scroll;
}

long visible_rows(int h) {
  return h - view::MODAL_ROWS_BESIDE_LIST;
}

FilePicker::FilePicker(const std::string& start_folder) : cwd(common::expand_tilde(start_folder)) {}

void FilePicker::load_entries() {
  entries.clear();
  entries.push_back(common::folder_of(cwd));
  std::optional<std::vector<ListedEntry>> listing = list_folder(cwd);
  if (!listing) return;
  sort_listing(*listing);
  entries.reserve(listing->size() + 1);
  for (const ListedEntry& entry : *listing) entries.push_back(common::join(cwd, entry.name));
}

void FilePicker::change_folder(std::string folder) {
  cwd = std::move(folder);
  selected = 0;
  scroll = 0;
  load_entries();
}

PickerKeyResult FilePicker::handle_key(int key) {
  const long last = static_cast<long>(entries.size()) - 1;
  switch (view::motion_for(key)) {
    case view::Motion::back:
      return {PickerKeyResult::Kind::cancel, {}};
    case view::Motion::line_down:
      if (selected < last) ++selected;
      return {};
    case view::Motion::line_up:
      if (selected > 0) --selected;
      return {};
    default:
      break;
  }
  switch (view::act_for(PICKER_KEYS, key).value_or(PickerKey::none)) {
    case PickerKey::open: {
      if (selected < 0 || selected > last) return {};
      const std::string path = entries[static_cast<std::size_t>(selected)];
      // The parent entry is always first, and whether an entry is a folder is asked now,
      // not taken from the listing.
      if (selected == 0 || common::is_folder(path)) {
        change_folder(common::resolve_path(path));
        return {};
      }
      return {PickerKeyResult::Kind::chosen, path};
    }
    case PickerKey::parent:
      change_folder(common::folder_of(cwd));
      return {};
    case PickerKey::none:
      break;
  }
  return {};
}

void FilePicker::scroll_into_view(int h) {
  scroll = scroll_for(selected, scroll, visible_rows(h));
}

view::Frame FilePicker::frame(int h, int w) const {
  using view::Role;
  view::Frame out;
  out.push_back({0, 1, "pick a file: " + cwd, Role::group});
  out.push_back({1, 1, "enter=open/select  q=cancel  backspace=up", Role::normal});
  out.push_back({2, 0, view::light_rule(w), Role::normal});

  const long visible = visible_rows(h);
  const std::size_t label_chars = static_cast<std::size_t>(std::max(0, w - 3));
  for (long k = 0; k < visible; ++k) {
    const long index = scroll + k;
    if (index < 0 || index >= static_cast<long>(entries.size())) break;
    const std::string& path = entries[static_cast<std::size_t>(index)];
    const bool parent = index == 0;
    const bool folder = !parent && common::is_folder(path);
    const std::string label = parent ? "../" : common::base_name(path) + (folder ? "/" : "");
    const Role role = index == selected    ? Role::highlight
                      : (parent || folder) ? Role::group
                                           : Role::normal;
    out.push_back({view::MODAL_LIST_TOP + static_cast<int>(k), LABEL_COL,
                   common::cut_chars(label, label_chars), role});
  }
  return out;
}

}  // namespace dialogs
