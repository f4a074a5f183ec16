#pragma once
// The key codes every screen reads, as the terminal library reports them with keypad
// translation on. The named keys carry the library's own numbers (checked against it where
// the library is linked), so the logic can act on keys without a terminal.

namespace common::keys {

inline constexpr int NONE = -1;  // a read that timed out
inline constexpr int BACKSPACE_CTRL_H = 8;
inline constexpr int ENTER = 10;  // the Enter key; the keypad's is PAD_ENTER
inline constexpr int CTRL_L = 12;
inline constexpr int ESCAPE = 27;
inline constexpr int FIRST_PRINTABLE = 32;
inline constexpr int LAST_PRINTABLE = 126;
inline constexpr int BACKSPACE_DELETE = 127;

inline constexpr int DOWN = 0402;
inline constexpr int UP = 0403;
inline constexpr int LEFT = 0404;
inline constexpr int RIGHT = 0405;
inline constexpr int HOME = 0406;
inline constexpr int BACKSPACE = 0407;
inline constexpr int PAGE_DOWN = 0522;
inline constexpr int PAGE_UP = 0523;
inline constexpr int PAD_ENTER = 0527;
inline constexpr int END = 0550;
inline constexpr int RESIZE = 0632;

// Any of the three codes a Backspace arrives as.
constexpr bool is_backspace(int key) {
  return key == BACKSPACE || key == BACKSPACE_DELETE || key == BACKSPACE_CTRL_H;
}

// A character that may be typed into the command line or the search text.
constexpr bool is_printable(int key) { return key >= FIRST_PRINTABLE && key <= LAST_PRINTABLE; }

}  // namespace common::keys
