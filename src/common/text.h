#pragma once
// Text is UTF-8 in memory. A byte that is not part of valid UTF-8 stays a raw byte and
// counts as one character; lengths and cuts count characters (code points), never bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// One decoded character: a code point, or a lone byte that is not valid UTF-8.
struct Char {
  char32_t code = 0;     // the code point, or the byte's value when `raw`
  bool raw = false;      // a byte outside valid UTF-8
  std::size_t size = 0;  // bytes it takes in the text
};

// Decodes the character at `pos`; strict UTF-8 (no surrogates, no overlong forms).
Char decode_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code);

bool is_valid_utf8(std::string_view text);

// Where the first byte that is not part of valid UTF-8 stands; npos where there is none.
std::size_t invalid_utf8_at(std::string_view text);

// `prefix`, then `value` in `digits` lower-case hexadecimal digits.
void append_hex(std::string& out, const char* prefix, unsigned value, int digits);

// Removes the last character of `text`; nothing happens to an empty text.
void drop_last_char(std::string& text);

std::size_t char_count(std::string_view text);

// The first `width` characters of `text`; nothing for a width of 0 or less.
std::string cut_to(std::string_view text, long width);

// "64 MiB" for a whole number of MiB, else "N bytes": a limit as messages give it.
std::string byte_amount(std::uint64_t bytes);

// A count and its noun, "s" added but for one: "1 file", "3 files", "0 versions".
std::string counted(std::size_t count, std::string_view noun);

// A time span in its largest whole unit: "40 seconds", "1 minute", "3 days".
std::string age_text(std::int64_t seconds);

// Each character of the valid UTF-8 runs lower-cased by towlower, so under the locale's
// character type (a UTF-8 one, as the program sets it); bytes that are not UTF-8 stay.
std::string to_lower(std::string_view text);

// Text fit for the screen: each raw byte, control character and bidirectional formatting
// character becomes U+FFFD, so a file name can never move the cursor, send the terminal a
// sequence or show as another name. Keeps the count.
std::string printable(std::string_view text);

// Text fit for a terminal line written outside screen mode (standard error): raw bytes and
// control characters as \xNN, C1 controls and bidirectional formatting characters as
// \uNNNN, so no file can set the terminal's title or clipboard. Other text is unchanged.
std::string escaped(std::string_view text);

}  // namespace common
