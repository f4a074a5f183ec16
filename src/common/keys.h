#pragma once
// The keys every screen reads. A character is its Unicode code point, whatever the terminal
// sent for it; a special key (an arrow, Backspace, a resize) is the terminal library's code
// for it moved past the last code point, so the two can never be taken for each other. The
// numbers are checked against the library where it is linked, so the logic acts on keys
// without a terminal.

namespace common::keys {

inline constexpr int NONE = -1;  // a read that timed out
inline constexpr int CTRL_B = 2;
inline constexpr int CTRL_F = 6;
inline constexpr int BACKSPACE_CTRL_H = 8;
inline constexpr int ENTER = 10;  // the Enter key; the keypad's is PAD_ENTER
inline constexpr int CTRL_L = 12;
inline constexpr int ESCAPE = 27;
inline constexpr int SPACE = 32;
inline constexpr int BACKSPACE_DELETE = 127;

// Past every code point.
inline constexpr int SPECIAL = 0x110000;
constexpr int special(int library_code) {
  return SPECIAL + library_code;
}

inline constexpr int DOWN = special(0402);
inline constexpr int UP = special(0403);
inline constexpr int LEFT = special(0404);
inline constexpr int RIGHT = special(0405);
inline constexpr int HOME = special(0406);
inline constexpr int BACKSPACE = special(0407);
inline constexpr int PAGE_DOWN = special(0522);
inline constexpr int PAGE_UP = special(0523);
inline constexpr int PAD_ENTER = special(0527);
inline constexpr int END = special(0550);
inline constexpr int RESIZE = special(0632);

// Any of the three codes a Backspace arrives as.
constexpr bool is_backspace(int key) {
  return key == BACKSPACE || key == BACKSPACE_DELETE || key == BACKSPACE_CTRL_H;
}

// A character that may be typed into the command line or the search text: any code point
// but the controls (C0, DEL and C1) and the surrogates, which are no characters.
constexpr bool is_typed_character(int key) {
  return key >= SPACE && key < SPECIAL && key != BACKSPACE_DELETE && !(key >= 0x80 && key < 0xA0) &&
         !(key >= 0xD800 && key <= 0xDFFF);
}

}  // namespace common::keys
