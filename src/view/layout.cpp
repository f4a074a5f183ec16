/*
 * Does the arithmetic and text building that screens share: wrapping and centring messages,
 * wording progress, moving a selection, sizing pages and naming keys. The functions keep no state;
 * a caller passes in sizes and positions and stores what comes back. Row and page indexes count
 * from 0, and most results are clamped so that tiny screens and empty lists still give usable
 * numbers.
 */
#include "view/layout.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text.h"
#include "view/description.h"

namespace view {

namespace {

// A count of zero or less gives an empty string, so rule(1) is empty and main_screen_frame then
// draws no rule.
std::string repeated(const char* piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The name of a key as the help writes it: "j", "Down", "Enter", "space", "Ctrl-L".
std::string key_name(int code) {
  namespace keys = common::keys;
  static constexpr std::pair<int, const char*> NAMES[] = {{keys::ENTER, "Enter"},
                                                          {keys::PAD_ENTER, "keypad Enter"},
                                                          {keys::ESCAPE, "Esc"},
                                                          {keys::SPACE, "space"},
                                                          {keys::DOWN, "Down"},
                                                          {keys::UP, "Up"},
                                                          {keys::LEFT, "Left"},
                                                          {keys::RIGHT, "Right"},
                                                          {keys::HOME, "Home"},
                                                          {keys::END, "End"},
                                                          {keys::PAGE_DOWN, "PageDown"},
                                                          {keys::PAGE_UP, "PageUp"},
                                                          {keys::BACKSPACE, "Backspace"},
                                                          {keys::BACKSPACE_DELETE, "Backspace"},
                                                          {keys::BACKSPACE_CTRL_H, "Backspace"}};
  // Looked up before the ranges below, so a listed control code gets its own name and not a
  // "Ctrl-" one.
  for (const auto& [key, name] : NAMES) {
    if (key == code) return name;
  }
  if (code > 0 && code < keys::SPACE)
    return "Ctrl-" + std::string(1, static_cast<char>('@' + code));
  if (code > keys::SPACE && code < 127) return std::string(1, static_cast<char>(code));
  return "key " + std::to_string(code);
}

}  // namespace

std::string rule(int width) {
  return repeated("\xE2\x95\x90", width - 1);
}  // ═

std::string light_rule(int width) {
  return repeated("\xE2\x94\x80", width);
}  // ─

std::vector<std::string> wrapped_words(std::string_view text, long width) {
  // Clamped before the cast: a negative width would become a huge limit, and a limit of 0 would
  // keep the loop that cuts long words from ending.
  const std::size_t limit = static_cast<std::size_t>(std::max(1L, width));
  if (common::char_count(text) <= limit) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_chars = 0;
  for (std::size_t start = 0; start < text.size();) {
    // The last word has no space after it, so find gives npos; without the min, end + 1 would wrap
    // to 0 and the loop would start over.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    std::size_t chars = common::char_count(word);
    // Leading or doubled spaces give empty words, which are dropped.
    if (chars == 0) continue;
    // The 1 is the joining space: at a limit of 10, "hello" and "world" need 11, so "world" starts
    // a new line.
    if (line_chars > 0 && line_chars + 1 + chars > limit) {
      lines.push_back(std::exchange(line, {}));
      line_chars = 0;
    }
    // A word longer than a line fills lines of its own, and its end starts the next.
    while (chars > limit) {
      // The limit counts characters but remove_prefix counts bytes, hence piece.size(). A word of
      // 10 at a limit of 4 gives two lines of 4 and leaves 2.
      const std::string piece = common::cut_to(word, limit);
      lines.push_back(piece);
      word.remove_prefix(piece.size());
      chars -= limit;
    }
    if (line_chars > 0) {
      line += ' ';
      ++line_chars;
    }
    line += word;
    line_chars += chars;
  }
  if (line_chars > 0) lines.push_back(std::move(line));
  return lines;
}

Frame centred_message(const std::string& message, int height, int width) {
  // Two columns are held back for the space on each side.
  const std::vector<std::string> lines = wrapped_words(message, width - 2L);
  std::size_t widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, common::char_count(line));
  const long box = static_cast<long>(widest) + 2;
  // For 10 characters on 80 columns the box is 12 wide and starts at 40 - 6 = 34; a box too wide
  // starts at 0.
  const long column = std::max(0L, floor_div(width, 2) - box / 2);
  const long count = static_cast<long>(lines.size());
  const long top = std::max(0L, floor_div(height, 2) - (count - 1) / 2);
  Frame out;
  for (long k = 0; k < count && top + k < height; ++k) {
    const std::string& line = lines[static_cast<std::size_t>(k)];
    std::string text = " " + line;
    // With a widest line of 5, "ab" gets 4 spaces after it and one before, 7 in all, the same as
    // the box.
    text.append(widest - common::char_count(line) + 1, ' ');
    out.push_back(
        {static_cast<int>(top + k), static_cast<int>(column), std::move(text), Role::highlight});
  }
  return out;
}

std::string progress_line(safety::Stage stage, const std::string& name, std::uint64_t done,
                          std::uint64_t total) {
  if (stage == safety::Stage::waiting) {
    return "waiting for another stowly: " + std::to_string(done) + " s";
  }
  if (stage == safety::Stage::waiting_for_lock) {
    return "waiting for another program's lock on the history: " + std::to_string(done) + " s";
  }
  // Indexed by the stage's numeric value, so the order here must match the enum's; both waiting
  // stages have returned by now.
  static constexpr const char* DOING[] = {"backing up", "checking", "restoring", "comparing",
                                          "recording"};
  // Integer division rounds down, so 2 of 3 is 66%; the min holds the share at 100 when done
  // passes total.
  const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / total);
  return DOING[static_cast<int>(stage)] + (" " + name) + ": " + std::to_string(percent) + "%";
}

Motion motion_for(int key) {
  return act_for(MOTION_KEYS, key).value_or(Motion::none);
}

// With 30 rows and 10 visible, 21 rows can be first, so a page down from 15 stops at 20. A list
// that fits stays at 0.
long scrolled(long top, Motion motion, long count, long visible) {
  // The first row moves as a selection would over the rows that can be first.
  return selected_after(top, motion, std::max(0L, count - visible) + 1, visible);
}

long selected_after(long selected, Motion motion, long count, long page) {
  const long last = std::max(0L, count - 1);
  // At least 1, so the page keys still move when the page size is zero or negative.
  const long step = std::max(1L, page);
  switch (motion) {
    case Motion::line_down:
      return std::min(selected + 1, last);
    case Motion::line_up:
      return std::max(selected - 1, 0L);
    case Motion::page_down:
      return std::min(selected + step, last);
    case Motion::page_up:
      return std::max(selected - step, 0L);
    case Motion::first:
      return 0;
    case Motion::last:
      return last;
    default:
      return selected;
  }
}

std::string key_names(const KeyCodes& codes) {
  std::string out;
  for (const int code : codes) {
    if (code == 0) continue;
    const std::string name = key_name(code);
    // Backspace's three codes are one key.
    if (out == name || out.ends_with("/" + name)) continue;
    if (!out.empty()) out += "/";
    out += name;
  }
  return out;
}

// C++ division truncates towards zero: -3 / 2 is -1 with a remainder, so one is taken off to give
// -2.
long floor_div(long dividend, long divisor) {
  const long quotient = dividend / divisor;
  return (dividend % divisor != 0 && dividend < 0) ? quotient - 1 : quotient;
}

long page_count(std::size_t rows, long per_page) {
  if (per_page <= 0) return 1;
  const auto size = static_cast<std::size_t>(per_page);
  // Rounds up: 21 rows at 10 a page is 30 / 10 = 3 pages. No rows gives 0, raised to 1.
  return std::max(1L, static_cast<long>((rows + size - 1) / size));
}

long selection_after_remove(long selected, std::size_t new_row_count) {
  const long rows = static_cast<long>(new_row_count);
  if (rows > 0 && selected >= rows) return rows - 1;
  return selected;
}

long page_rows(const store::json::Value* setting, int height) {
  constexpr long DEFAULT_ROWS = 10;
  // The two rows taken off are the lower rule and the footer; a height of 24 leaves 18.
  const long room = std::max(1L, static_cast<long>(height) - 2 - MAIN_LIST_TOP);
  long wanted = DEFAULT_ROWS;
  if (setting != nullptr && setting->is_string() && setting->as_string() == "fit") {
    // A blank row, then the description.
    wanted = room - 1 - DESCRIPTION_MIN_ROWS;
  } else if (setting != nullptr && setting->is_number() && setting->as_number().integer) {
    // Zero and negative numbers keep the default. At most five digits reach stol, so it cannot
    // overflow.
    const std::string& digits = setting->as_number().digits;
    // Anything longer is more rows than any screen has.
    if (digits != "0" && digits.front() != '-')
      wanted = digits.size() < 6 ? std::stol(digits) : room;
  }
  // "fit" can fall below 1 on a short screen, hence the outer max.
  return std::max(1L, std::min(wanted, room));
}

long page_of(long selected, long items_per_page) {
  // Guards the division against zero and sends a negative selection to the first page.
  if (items_per_page <= 0 || selected < 0) return 0;
  return selected / items_per_page;
}

}  // namespace view
