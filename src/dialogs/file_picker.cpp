#include "dialogs/file_picker.h"

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "common/keys.h"
#include "common/paths.h"
#include "common/text.h"
#include "view/description.h"
#include "view/layout.h"
#include "view/rows.h"

namespace dialogs {

namespace {

constexpr int LABEL_COL = 2;

enum class PickerKey { open, parent };

// The picker's keys besides the moves.
constexpr view::KeyBinding<PickerKey> PICKER_KEYS[] = {
    {{common::keys::ENTER, common::keys::PAD_ENTER},
     PickerKey::open,
     "open the folder, or choose the file"},
    {{common::keys::BACKSPACE, common::keys::BACKSPACE_DELETE, common::keys::BACKSPACE_CTRL_H},
     PickerKey::parent,
     "the folder above, the one just left selected"},
};

constexpr view::MotionHelp PICKER_MOTIONS[] = {
    {view::Motion::line_down, "the next entry"},
    {view::Motion::line_up, "the entry before"},
    {view::Motion::page_down, "down a page"},
    {view::Motion::page_up, "up a page"},
    {view::Motion::first, "the first entry"},
    {view::Motion::last, "the last entry"},
    {view::Motion::back, "cancel"},
};

// The move `key` makes in the picker; the moves it has no use for are none, so their letters
// are free for typing names.
view::Motion picker_motion(int key) {
  const view::Motion motion = view::motion_for(key);
  for (const view::MotionHelp& row : PICKER_MOTIONS) {
    if (row.motion == motion) return motion;
  }
  return view::Motion::none;
}

// Marks a tracked file in the list, in the column before its name.
constexpr const char* TRACKED_MARK = "\xE2\x9C\x93";  // ✓

}  // namespace

void sort_listing(std::vector<ListedEntry>& listing) {
  // By the code points of the lower-cased name, as the main list sorts names; each key is
  // worked out once per entry, not once per comparison.
  std::vector<std::pair<std::string, ListedEntry>> keyed;
  keyed.reserve(listing.size());
  for (ListedEntry& entry : listing) {
    keyed.emplace_back(view::code_point_key(common::to_lower(entry.name)), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.folder != b.second.folder) return a.second.folder;
    return a.first < b.first;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) listing[i] = std::move(keyed[i].second);
}

std::optional<std::vector<ListedEntry>> list_folder(const std::string& folder) {
  std::error_code error;
  std::vector<ListedEntry> listing;
  for (std::filesystem::directory_iterator it(folder, error), end; it != end && !error;
       it.increment(error)) {
    // The kind from the listing is kept for everything but links and file systems that do
    // not report it; only those cost a status read, which a dangling link fails: not a folder.
    std::error_code unread;
    listing.push_back({it->path().filename().string(), it->is_directory(unread)});
  }
  if (error) return std::nullopt;
  return listing;
}

std::vector<view::KeyHelp> picker_help() {
  std::vector<view::KeyHelp> out = view::screen_help(PICKER_MOTIONS, PICKER_KEYS);
  out.push_back({"other characters",
                 "the next entry whose name starts with them;\n"
                 "typed quickly in a row, they build the start of a name"});
  out.push_back({TRACKED_MARK, "marks a file already tracked"});
  return out;
}

long scroll_for(long selected, long scroll, long visible) {
  if (selected < scroll) return selected;
  if (selected >= scroll + visible) return selected - visible + 1;
  return scroll;
}

std::optional<long> entry_starting_with(const std::vector<std::string>& entries, long from,
                                        std::string_view prefix) {
  const long count = static_cast<long>(entries.size());
  if (count < 2) return std::nullopt;
  const std::string wanted = common::to_lower(prefix);
  for (long k = 0; k < count; ++k) {
    const long index = ((from + k) % count + count) % count;
    if (index == 0) continue;
    const std::string name = common::base_name(entries[static_cast<std::size_t>(index)]);
    if (common::to_lower(name).starts_with(wanted)) return index;
  }
  return std::nullopt;
}

FilePicker::FilePicker(const std::string& start_folder, const store::Groups& tracked)
    : cwd(common::expand_tilde(start_folder)) {
  for (const store::Group& group : tracked) tracked_.insert(group.files.begin(), group.files.end());
}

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

bool FilePicker::type_ahead(int key, Clock::time_point now) {
  if (!common::keys::is_typed_character(key)) return false;
  std::string typed;
  common::append_utf8(typed, static_cast<char32_t>(key));
  // The selected name may still start with the longer prefix: the search starts on it.
  std::optional<long> found;
  if (!typed_.empty() && now - last_typed_ < TYPING_PAUSE) {
    found = entry_starting_with(entries, selected, typed_ + typed);
  }
  if (found) {
    typed_ += typed;
  } else {
    if (picker_motion(key) != view::Motion::none || view::act_for(PICKER_KEYS, key)) return false;
    typed_ = std::move(typed);
    // A character typed again after a pause goes on to the next name it starts.
    found = entry_starting_with(entries, selected + 1, typed_);
  }
  last_typed_ = now;
  if (found) selected = *found;
  return true;
}

PickerKeyResult FilePicker::handle_key(int key, int h, Clock::time_point now) {
  if (type_ahead(key, now)) return {};
  const long count = static_cast<long>(entries.size());
  const view::Motion motion = picker_motion(key);
  if (motion == view::Motion::back) return {PickerKeyResult::Kind::cancel, {}};
  if (motion != view::Motion::none) {
    typed_.clear();
    selected = view::selected_after(selected, motion, count, view::modal_list_rows(h));
    return {};
  }
  const std::optional<PickerKey> act = view::act_for(PICKER_KEYS, key);
  if (!act) return {};
  typed_.clear();
  if (*act == PickerKey::parent) {
    const std::string left = cwd;
    change_folder(common::folder_of(cwd));
    // Back on the folder just left, so that going down again is one key away.
    const auto it = std::find(entries.begin() + 1, entries.end(), left);
    if (it != entries.end()) selected = it - entries.begin();
    return {};
  }
  if (selected < 0 || selected >= count) return {};
  const std::string path = entries[static_cast<std::size_t>(selected)];
  // The parent entry is always first, and whether an entry is a folder is asked now, not
  // taken from the listing.
  if (selected == 0 || common::is_folder(path)) {
    change_folder(common::resolve_path(path));
    return {};
  }
  return {PickerKeyResult::Kind::chosen, path};
}

void FilePicker::scroll_into_view(int h) {
  scroll = scroll_for(selected, scroll, view::modal_list_rows(h));
}

view::Frame FilePicker::frame(int h, int w) const {
  using view::Role;
  view::Frame out;
  // Both header rows end before the last column: a deep folder is cut from the left, so the
  // folder's own name stays, and neither row wraps onto the one under it.
  const std::string title = "pick a file: ";
  const long header_chars = w - 2L;
  out.push_back({0, 1,
                 common::cut_to(title + view::cut_from_left(
                                            cwd, header_chars - static_cast<long>(title.size())),
                                header_chars),
                 Role::group});
  out.push_back({1, 1, common::cut_to("enter=open/select  q=cancel  backspace=up", header_chars),
                 Role::normal});
  out.push_back({2, 0, view::light_rule(w), Role::normal});

  const long visible = view::modal_list_rows(h);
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
    const int row = view::MODAL_LIST_TOP + static_cast<int>(k);
    out.push_back({row, LABEL_COL, common::cut_to(label, label_chars), role});
    if (!parent && !folder && tracked_.contains(path)) {
      out.push_back({row, 0, TRACKED_MARK, Role::added});
    }
  }
  return out;
}

}  // namespace dialogs
