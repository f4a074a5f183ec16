/*
 * Turns key codes into the words a help line shows. key_names walks the codes of one row and asks
 * key_name for each; key_name looks in a fixed table first and falls back on code ranges, so every
 * code gets some text. No state is kept between calls.
 */
#include "view/key_table.h"

#include <utility>

namespace view {

std::string key_name(int code) {
  namespace keys = common::keys;
  // The three Backspace codes share one name on purpose: key_names spots the repeat by its text.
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
  for (const auto& [key, name] : NAMES) {
    if (key == code) return name;
  }
  // Control codes sit 64 below their letters: 12 + '@' (64) is 76, 'L', giving "Ctrl-L".
  if (code > 0 && code < keys::SPACE)
    return "Ctrl-" + std::string(1, static_cast<char>('@' + code));
  if (code > keys::SPACE && code < 127) return std::string(1, static_cast<char>(code));
  return "key " + std::to_string(code);
}

std::string key_names(const KeyCodes& codes) {
  std::string out;
  for (const int code : codes) {
    if (code == 0) continue;
    // Compared with the slash in front, so that "Up" after "PageUp" is not taken for a repeat.
    const std::string name = key_name(code);
    // Backspace's three codes are one key.
    if (out == name || out.ends_with("/" + name)) continue;
    if (!out.empty()) out += "/";
    out += name;
  }
  return out;
}

}  // namespace view
