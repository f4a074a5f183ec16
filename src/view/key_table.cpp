#include "view/key_table.h"

namespace view {

std::string key_name(int code) {
  namespace keys = common::keys;
  switch (code) {
    case keys::ENTER:
      return "Enter";
    case keys::PAD_ENTER:
      return "keypad Enter";
    case keys::ESCAPE:
      return "Esc";
    case keys::SPACE:
      return "space";
    case keys::BACKSPACE:
    case keys::BACKSPACE_DELETE:
    case keys::BACKSPACE_CTRL_H:
      return "Backspace";
    case keys::DOWN:
      return "Down";
    case keys::UP:
      return "Up";
    case keys::LEFT:
      return "Left";
    case keys::RIGHT:
      return "Right";
    case keys::HOME:
      return "Home";
    case keys::END:
      return "End";
    case keys::PAGE_DOWN:
      return "PageDown";
    case keys::PAGE_UP:
      return "PageUp";
    default:
      break;
  }
  if (code > 0 && code < keys::SPACE)
    return "Ctrl-" + std::string(1, static_cast<char>('@' + code));
  if (code > keys::SPACE && code < 127) return std::string(1, static_cast<char>(code));
  return "key " + std::to_string(code);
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

}  // namespace view
