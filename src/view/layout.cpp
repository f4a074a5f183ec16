#include "view/layout.h"

#include <algorithm>
#include <utility>

#include "common/paths.h"
#include "common/text.h"

namespace view {

namespace {

constexpr const char* TITLE = "stowly";
constexpr const char* RULE_PIECE = "\xE2\x95\x90";       // ═
constexpr const char* FOOTER_BAR = " \xE2\x96\x8C";      // " ▌"
constexpr const char* FOLDED_MARKER = "\xE2\x96\xB6";    // ▶
constexpr const char* UNFOLDED_MARKER = "\xE2\x96\xBC";  // ▼
constexpr int LIST_TOP = 4;
constexpr int BOX_HEIGHT = 5;
constexpr int BOX_WIDTH = 50;
constexpr int BOX_TEXT_MARGIN = 4;

long length(const std::string& text) {
  return static_cast<long>(common::char_count(text));
}

std::string cut_to(std::string text, long width) {
  const std::size_t limit = width > 0 ? static_cast<std::size_t>(width) : 0;
  // A text of no more bytes than the limit has no more characters either.
  if (text.size() <= limit) return text;
  return common::cut_chars(text, limit);
}

// The text cut to `width` characters and filled with spaces to exactly that many.
std::string fit_column(const std::string& text, int width) {
  std::string out = cut_to(text, width);
  out.append(static_cast<std::size_t>(width - length(out)), ' ');
  return out;
}

std::string rule(int width) {
  std::string out;
  for (int i = 0; i < width - 1; ++i) out += RULE_PIECE;
  return out;
}

std::string previous_text(const std::optional<std::string>& last_opened) {
  const bool none = !last_opened || last_opened->empty();
  return "previous: {" + (none ? std::string("none") : common::base_name(*last_opened)) + "}";
}

std::string group_row_text(const ViewRow& row, const MainScreenState& state) {
  const store::FileList* files = state.groups.find(row.group);
  const bool folded = state.collapsed_groups.count(row.group) > 0;
  return std::string(folded ? FOLDED_MARKER : UNFOLDED_MARKER) + " " + row.group + "/ (" +
         std::to_string(files ? files->size() : 0) + " files)";
}

std::string file_row_text(const ViewRow& row, int width, const FileInfoFn& file_info) {
  const int column = column_width(width);
  const auto [time_text, size_text] = file_info(row.path);
  return "  " + fit_column(common::base_name(row.path), column) + " | " +
         fit_column(common::folder_of(row.path), column) + " | " + time_text + " | " + size_text;
}

std::string footer_text(const MainScreenState& state) {
  std::string text = "page " + std::to_string(state.page + 1) + "/" +
                     std::to_string(page_count(state.flat_view.size(), state.items_per_page)) +
                     FOOTER_BAR;
  if (state.command_mode) {
    text += " :" + state.command_buffer;
  } else if (state.search_mode) {
    text += " /" + state.search_buffer;
  }
  return text;
}

void add_list_rows(Frame& frame, const MainScreenState& state, int height, int width,
                   const ExistsFn& exists, const FileInfoFn& file_info) {
  if (state.page < 0 || state.items_per_page <= 0) return;
  const std::size_t count = state.flat_view.size();
  const auto per_page = static_cast<std::size_t>(state.items_per_page);
  const auto page = static_cast<std::size_t>(state.page);
  if (page >= (count + per_page - 1) / per_page) return;  // no overflow for far-off pages
  const std::size_t first = page * per_page;
  // On a screen too short for a whole page, rows that would land on the rule or the footer
  // are left out rather than drawn half over by them.
  const std::size_t room = static_cast<std::size_t>(std::max(0, height - 2 - LIST_TOP));
  const std::size_t last = std::min({first + per_page, count, first + room});
  for (std::size_t i = first; i < last; ++i) {
    const ViewRow& row = state.flat_view[i];
    std::string text;
    Role role = Role::normal;
    if (row.is_group()) {
      text = group_row_text(row, state);
      role = Role::group;
    } else {
      text = file_row_text(row, width, file_info);
      role = exists(row.path) ? Role::normal : Role::error;
    }
    if (static_cast<long>(i) == state.selected) {
      text += " <";
      role = Role::highlight;
    }
    frame.push_back(
        {LIST_TOP + static_cast<int>(i - first), 1, cut_to(std::move(text), width - 2L), role});
  }
}

}  // namespace

long floor_div(long dividend, long divisor) {
  const long quotient = dividend / divisor;
  return (dividend % divisor != 0 && dividend < 0) ? quotient - 1 : quotient;
}

int column_width(int screen_width) {
  return static_cast<int>(std::max(10L, floor_div(static_cast<long>(screen_width) - 60, 2)));
}

long page_count(std::size_t rows, long per_page) {
  if (per_page <= 0) return 1;
  const auto size = static_cast<std::size_t>(per_page);
  return std::max(1L, static_cast<long>((rows + size - 1) / size));
}

Selection move_down(Selection selection, std::size_t row_count, long per_page) {
  if (selection.selected < static_cast<long>(row_count) - 1) {
    ++selection.selected;
    if (selection.selected >= (selection.page + 1) * per_page) ++selection.page;
  }
  return selection;
}

Selection move_up(Selection selection, long per_page) {
  if (selection.selected > 0) {
    --selection.selected;
    if (selection.selected < selection.page * per_page) --selection.page;
  }
  return selection;
}

Frame main_screen_frame(const MainScreenState& state, int height, int width, const ExistsFn& exists,
                        const FileInfoFn& file_info) {
  Frame frame;
  frame.push_back({0, 1, TITLE, Role::group});
  frame.push_back({1, 1, previous_text(state.last_opened), Role::normal});

  // The two header texts are placed from the right edge and drawn together or not at all, so
  // that neither ever wraps onto the next row.
  const std::string sort = "sort: " + state.sort_mode + " (" + state.sort_order + ")";
  const std::string config = "config dir: " + state.config_dir;
  const long sort_length = length(sort);
  const long config_length = length(config);
  if (height >= 2 && width >= sort_length + config_length + 5) {
    frame.push_back(
        {1, static_cast<int>(width - config_length - sort_length - 5), sort, Role::normal});
    frame.push_back({1, static_cast<int>(width - config_length - 2), config, Role::normal});
  }

  const std::string rule_text = rule(width);
  if (!rule_text.empty()) frame.push_back({2, 0, rule_text, Role::normal});
  add_list_rows(frame, state, height, width, exists, file_info);
  if (!rule_text.empty()) frame.push_back({height - 2, 0, rule_text, Role::normal});
  frame.push_back({height - 1, 1, cut_to(footer_text(state), width - 2L), Role::normal});

  if (state.popup_message && !state.popup_message->empty()) {
    const std::string text = " " + *state.popup_message + " ";
    const long column = std::max(0L, floor_div(width, 2) - length(text) / 2);
    frame.push_back(
        {static_cast<int>(floor_div(height, 2)), static_cast<int>(column), text, Role::highlight});
  }
  return frame;
}

PopupBox confirm_box(int screen_height, int screen_width) {
  PopupBox box;
  box.height = std::clamp(screen_height, 0, BOX_HEIGHT);
  box.width = std::clamp(screen_width, 0, BOX_WIDTH);
  const long top = floor_div(screen_height, 2) - BOX_HEIGHT / 2;
  const long left = floor_div(screen_width, 2) - BOX_WIDTH / 2;
  box.top = static_cast<int>(std::clamp(top, 0L, std::max(0L, 0L + screen_height - box.height)));
  box.left = static_cast<int>(std::clamp(left, 0L, std::max(0L, 0L + screen_width - box.width)));
  return box;
}

std::string confirm_question_text(const std::string& question, int box_width) {
  return cut_to(question, static_cast<long>(box_width) - BOX_TEXT_MARGIN);
}

std::string confirm_hint_text(int box_width) {
  return cut_to("y = confirm   n / esc = cancel", static_cast<long>(box_width) - BOX_TEXT_MARGIN);
}

}  // namespace view
