#include "view/main_screen.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "common/paths.h"
#include "common/text.h"
#include "view/layout.h"

namespace view {

namespace {

constexpr const char* TITLE = "stowly";
constexpr const char* FOOTER_BAR = " \xE2\x96\x8C";      // " ▌"
constexpr const char* FOLDED_MARKER = "\xE2\x96\xB6";    // ▶
constexpr const char* UNFOLDED_MARKER = "\xE2\x96\xBC";  // ▼
constexpr const char* PREVIOUS_OPEN = "previous: {";
constexpr const char* CUT_NAME_END = "\xE2\x80\xA6}";  // "…}"

long length(const std::string& text) {
  return static_cast<long>(common::char_count(text));
}

// The text cut to `width` characters and filled with spaces to exactly that many.
std::string fit_column(const std::string& text, int width) {
  std::string out = common::cut_to(text, width);
  out.append(static_cast<std::size_t>(width - length(out)), ' ');
  return out;
}

std::string footer_text(const ListState& state) {
  std::string text = "page " + std::to_string(state.page + 1) + "/" +
                     std::to_string(page_count(state.flat_view.size(), state.items_per_page));
  // A page that starts inside a group names it, since its group row is on a page before.
  const long first = state.page * state.items_per_page;
  if (first >= 0 && first < static_cast<long>(state.flat_view.size())) {
    const ViewRow& row = state.flat_view[static_cast<std::size_t>(first)];
    if (row.is_file()) text += " \xC2\xB7 in " + std::string(row.group) + "/";
  }
  text += FOOTER_BAR;
  if (state.command_mode) {
    text += " :" + state.command_buffer;
  } else if (state.search_mode) {
    text += " /" + state.search_buffer;
  }
  return text;
}

void add_list_rows(Frame& frame, const store::SavedState& saved, const ListState& state, int height,
                   int width, const FileInfoFn& file_info) {
  const std::size_t count = state.flat_view.size();
  const long pages = page_count(count, state.items_per_page);
  // Checked before multiplying, so a far-off page cannot overflow.
  if (state.page < 0 || state.items_per_page <= 0 || state.page >= pages) return;
  const auto per_page = static_cast<std::size_t>(state.items_per_page);
  const std::size_t first = static_cast<std::size_t>(state.page) * per_page;
  // On a screen too short for a whole page, rows that would land on the rule or the footer
  // are left out rather than drawn half over by them.
  const std::size_t room = static_cast<std::size_t>(std::max(0, height - 2 - MAIN_LIST_TOP));
  const std::size_t last = std::min({first + per_page, count, first + room});
  for (std::size_t i = first; i < last; ++i) {
    const ViewRow& row = state.flat_view[i];
    std::string text;
    Role role = Role::normal;
    if (row.is_group()) {
      const store::FileList* files = saved.groups.find(row.group);
      const bool folded = saved.collapsed_groups.count(row.group) > 0;
      text = std::string(folded ? FOLDED_MARKER : UNFOLDED_MARKER) + " " + row.group + "/ (" +
             std::to_string(files ? files->size() : 0) + " files)";
      role = Role::group;
    } else {
      const auto info = file_info(row.path);
      const auto& [time_text, size_text] = info.value_or(std::pair{"unknown", "unknown"});
      const int column = column_width(width);
      text = "  " + fit_column(common::base_name(row.path), column) + " | " +
             fit_column(common::folder_of(row.path), column) + " | " + time_text + " | " +
             size_text;
      role = info ? Role::normal : Role::error;
      if (const auto note = state.checks.find(row.path);
          note != state.checks.end() && note->second.fails) {
        text[0] = '!';
        role = Role::failing;
      }
    }
    if (static_cast<long>(i) == state.selected) {
      text += " <";
      role = Role::highlight;
    }
    frame.push_back({MAIN_LIST_TOP + static_cast<int>(i - first), 1,
                     common::cut_to(std::move(text), width - 2L), role});
  }
}

void add_description(Frame& frame, const ListState& state, int height, int width) {
  if (state.items_per_page <= 0) return;
  // One blank row keeps the description apart from the list's last row.
  const long first = MAIN_LIST_TOP + state.items_per_page + 1;
  const long last = height - 3L;
  if (last - first + 1 < DESCRIPTION_MIN_ROWS) return;
  const bool message = state.popup_message && !state.popup_message->empty();
  const long message_row = floor_div(height, 2);
  long row = first;
  for (Line& line : description_lines(state.described, state.search_buffer, width - 2L)) {
    if (message && row == message_row) ++row;
    if (row > last) break;
    if (!line.text.empty()) {
      frame.push_back({static_cast<int>(row), 1, std::move(line.text), line.role});
    }
    ++row;
  }
}

}  // namespace

std::string previous_text_within(const std::optional<std::string>& last_opened, long room) {
  const std::string name =
      last_opened && !last_opened->empty() ? common::base_name(*last_opened) : "none";
  const std::string text = PREVIOUS_OPEN + name + "}";
  if (length(text) <= room) return text;
  // Cut inside the braces, so what is left still reads as a name that goes on.
  const long name_room = room - length(PREVIOUS_OPEN) - length(CUT_NAME_END);
  if (name_room <= 0) return common::cut_to(PREVIOUS_OPEN, room);
  return PREVIOUS_OPEN + common::cut_to(name, name_room) + CUT_NAME_END;
}

int column_width(int screen_width) {
  return static_cast<int>(std::max(10L, floor_div(static_cast<long>(screen_width) - 60, 2)));
}

Frame main_screen_frame(const store::SavedState& saved, const ListState& state, int height,
                        int width, const FileInfoFn& file_info) {
  Frame frame;
  frame.push_back({0, 1, TITLE, Role::group});

  // The two header texts are placed from the right edge and drawn together or not at all, so
  // that neither ever wraps onto the next row. The previous-file text ends a blank column
  // before them: drawn under them, its remains would show between the two.
  const std::string sort = "sort: " + saved.sort_mode + " (" + saved.sort_order + ")";
  const std::string config = "config dir: " + state.config_dir;
  const long sort_length = length(sort);
  const long config_length = length(config);
  if (height >= 2 && width >= sort_length + config_length + 5) {
    const long sort_col = width - config_length - sort_length - 5;
    const std::string previous = previous_text_within(saved.last_opened, sort_col - 2);
    if (!previous.empty()) frame.push_back({1, 1, previous, Role::normal});
    frame.push_back({1, static_cast<int>(sort_col), sort, Role::normal});
    frame.push_back({1, static_cast<int>(width - config_length - 2), config, Role::normal});
  } else {
    frame.push_back({1, 1, previous_text_within(saved.last_opened, LONG_MAX), Role::normal});
  }

  const std::string rule_text = rule(width);
  if (!rule_text.empty()) frame.push_back({2, 0, rule_text, Role::normal});
  add_list_rows(frame, saved, state, height, width, file_info);
  add_description(frame, state, height, width);
  if (!rule_text.empty()) frame.push_back({height - 2, 0, rule_text, Role::normal});
  frame.push_back({height - 1, 1, common::cut_to(footer_text(state), width - 2L), Role::normal});

  if (state.popup_message && !state.popup_message->empty()) {
    const Frame message = centred_message(*state.popup_message, height, width);
    frame.insert(frame.end(), message.begin(), message.end());
  }
  return frame;
}

}  // namespace view
