/*
 * Walks through strings that may hold broken UTF-8 without failing on them. decode_at reads one
 * character, or one raw byte, and says how many bytes it took; the functions here that count, cut,
 * lower-case or replace characters advance by that size, so they agree on where each character
 * begins. The size is at least 1, so their loops end on any input. decode_at reads its first byte
 * unchecked, so `pos` must be below the text's size.
 */
#include "common/text.h"

#include <algorithm>
#include <cwctype>
#include <utility>

namespace common {

Char decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, false, 1};

  std::size_t len = 0;
  char32_t code = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms of ASCII, and F5 and up only codes above 10FFFF, so
  // they fall to the raw case, as a continuation byte without a lead does.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return {lead, true, 1};
  }
  // Must come before the loop, which reads up to pos + len - 1. A sequence cut short gives up only
  // its lead as raw; the bytes after it are decoded afresh.
  if (pos + len > text.size()) return {lead, true, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {lead, true, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 2, 0x82, 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  // Well-formed bytes can still be wrong: E0 80 80 gives 0, below the 0x800 a three-byte form
  // needs, ED A0 80 gives the surrogate D800, and F4 90 80 80 gives 110000.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {lead, true, 1};
  return {code, false, len};
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  const int more = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;  // continuation bytes
  // The shifted FF sets one high bit for each byte of the sequence: for 20AC `more` is 2, so the
  // mark is E0, and with the top bits (2) the lead is E2.
  out += static_cast<char>(((0xFF << (7 - more)) & 0xFF) | (code >> (6 * more)));
  for (int i = more - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((code >> (6 * i)) & 0x3F));
}

std::size_t invalid_utf8_at(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Char c = decode_at(text, pos);
    if (c.raw) return pos;
    pos += c.size;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view text) {
  return invalid_utf8_at(text) == std::string_view::npos;
}

void drop_last_char(std::string& text) {
  std::size_t last = 0;
  // Goes from the front so the cut falls where decode_at sees a character begin: "a", E2, 82 loses
  // only 82, as both bytes of the unfinished sequence are raw.
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).size) last = pos;
  text.resize(last);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).size;
  return count;
}

std::string cut_to(std::string_view text, long width) {
  std::size_t pos = 0;
  for (long count = 0; count < width && pos < text.size(); ++count) {
    pos += decode_at(text, pos).size;
  }
  return std::string(text.substr(0, pos));
}

std::string byte_amount(std::uint64_t bytes) {
  // Zero is a whole number of MiB too, so it reads "0 MiB"; 1048577 reads "1048577 bytes".
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string counted(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string age_text(std::int64_t seconds) {
  // The largest unit must come first, as the first that fits wins: 7199 seconds is "1 hour". A
  // negative span fits none and ends as "0 seconds".
  static constexpr std::pair<std::int64_t, std::string_view> UNITS[] = {
      {86400, "day"}, {3600, "hour"}, {60, "minute"}};
  for (const auto& [length, unit] : UNITS) {
    if (seconds >= length) return counted(static_cast<std::size_t>(seconds / length), unit);
  }
  return counted(static_cast<std::size_t>(std::max<std::int64_t>(seconds, 0)), "second");
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char byte = text[pos];
    if (static_cast<unsigned char>(byte) < 0x80) {
      // ASCII letters are lowered here, not by towlower, so the locale has no say in them.
      out += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
      ++pos;
      continue;
    }
    const Char c = decode_at(text, pos);
    if (c.raw) {
      out += byte;
    } else {
      // The lower-case form may take more or fewer bytes than the original, so it is encoded anew,
      // while `pos` moves on by the original's size.
      append_utf8(out, static_cast<char32_t>(std::towlower(static_cast<wint_t>(c.code))));
    }
    pos += c.size;
  }
  return out;
}

namespace {

// Characters that steer the terminal rather than show: C0 and C1 controls and DEL.
bool is_control(char32_t code) {
  // Tab and newline count as controls too, so a caller that wants tabs kept must expand them
  // before printable().
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// Bidirectional formatting characters, which reorder what follows them on the screen, so a
// name could show as another.
bool is_bidi_control(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// `text` with each raw byte, control and bidirectional formatting character as `replace`
// writes it.
template <class Replace>
std::string replaced(std::string_view text, const Replace& replace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Char c = decode_at(text, pos);
    if (c.raw || is_control(c.code) || is_bidi_control(c.code)) {
      replace(out, c);
    } else {
      out.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
  return out;
}

}  // namespace

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += prefix;
  // Highest digit first: 0x1B in 2 digits gives "1b". Bits above the digits asked for are dropped.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

std::string escaped(std::string_view text) {
  return replaced(text, [](std::string& out, const Char& c) {
    const bool byte = c.raw || c.code < 0x80;
    append_hex(out, byte ? "\\x" : "\\u", c.code, byte ? 2 : 4);
  });
}

std::string printable(std::string_view text) {
  return replaced(text, [](std::string& out, const Char&) { append_utf8(out, 0xFFFD); });
}

}  // namespace common
