#include "common/text.h"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/library.h"

namespace common {

Char decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, false, 1};

  std::size_t len = 0;
  char32_t code = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return {lead, true, 1};
  }
  if (pos + len > text.size()) return {lead, true, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {lead, true, 1};
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {lead, true, 1};
  return {code, false, len};
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Char c = decode_at(text, pos);
    if (c.raw) return false;
    pos += c.size;
  }
  return true;
}

void drop_last_char(std::string& text) {
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).size) last = pos;
  text.resize(last);
}

std::size_t ascii_run_end(std::string_view text, std::size_t from) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t pos = from;
#ifdef __SSE2__
  // A whole configuration file is checked this way before it is read: sixty-four bytes a
  // step, and the step that holds the first high bit is searched eight bytes at a time below.
  const auto at = [&](std::size_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos + offset));
  };
  while (pos + 64 <= text.size() &&
         _mm_movemask_epi8(
             _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)))) == 0) {
    pos += 64;
  }
#endif
  while (pos + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & HIGH_BITS) != 0) break;
    pos += 8;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

std::size_t count_byte(std::string_view text, char byte) {
  std::size_t count = 0;
  std::size_t pos = 0;
#ifdef __SSE2__
  // Four lanes of sixteen bytes, so that the loads and compares of one step overlap; each
  // byte of a lane counts its own matches, at most 255 before they are summed.
  constexpr std::size_t STEP = 64;
  const __m128i wanted = _mm_set1_epi8(byte);
  const __m128i zero = _mm_setzero_si128();
  const auto matches = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    return _mm_cmpeq_epi8(bytes, wanted);
  };
  while (pos + STEP <= text.size()) {
    // Named, not an array: an array of them is kept in memory, which halves the speed.
    __m128i a = zero, b = zero, c = zero, d = zero;
    for (int round = 0; round < 255 && pos + STEP <= text.size(); ++round, pos += STEP) {
      a = _mm_sub_epi8(a, matches(pos));
      b = _mm_sub_epi8(b, matches(pos + 16));
      c = _mm_sub_epi8(c, matches(pos + 32));
      d = _mm_sub_epi8(d, matches(pos + 48));
    }
    const __m128i sums = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)),
                                       _mm_add_epi64(_mm_sad_epu8(c, zero), _mm_sad_epu8(d, zero)));
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; pos < text.size(); ++pos) count += text[pos] == byte ? 1 : 0;
  return count;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).size;
  return count;
}

std::string cut_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    pos += decode_at(text, pos).size;
  }
  return std::string(text.substr(0, pos));
}

std::string cut_to(std::string text, long width) {
  const std::size_t limit = width > 0 ? static_cast<std::size_t>(width) : 0;
  // A text of no more bytes than the limit has no more characters either.
  if (text.size() <= limit) return text;
  return cut_chars(text, limit);
}

namespace {

// ICU's names carry its version (ucasemap_open_72); its headers map the plain ones to them.
#define STOWLY_ICU_NAME(name) STOWLY_ICU_NAME_TEXT(name)
#define STOWLY_ICU_NAME_TEXT(name) #name

// ICU's case mapping, opened at the first lower-casing beyond ASCII: ICU and its data cost
// every start time at load, and many lists never hold a name outside ASCII.
struct CaseMapping {
  decltype(&ucasemap_utf8ToLower) to_lower = nullptr;
  UCaseMap* map = nullptr;
};

const CaseMapping& case_mapping() {
  static const CaseMapping mapping = [] {
    CaseMapping found;
    auto library = common::open_library(STOWLY_ICU_SONAME);
    if (!library) return found;
    const auto open = reinterpret_cast<decltype(&ucasemap_open)>(
        common::library_symbol(*library, STOWLY_ICU_NAME(ucasemap_open)));
    found.to_lower = reinterpret_cast<decltype(&ucasemap_utf8ToLower)>(
        common::library_symbol(*library, STOWLY_ICU_NAME(ucasemap_utf8ToLower)));
    if (open == nullptr || found.to_lower == nullptr) return CaseMapping{};
    // The root locale gives the mapping independent of the user's locale.
    UErrorCode status = U_ZERO_ERROR;
    found.map = open("", 0, &status);
    if (U_FAILURE(status) || found.map == nullptr) return CaseMapping{};
    return found;
  }();
  return mapping;
}

std::string lower_valid_run(std::string_view run) {
  if (is_ascii(run)) {
    std::string out(run);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Full mappings can change the length (İ becomes i and a combining dot), so a first try
  // that falls short is told the length needed. Without ICU, which the package depends on,
  // the name is left as it is rather than half lowered.
  const CaseMapping& mapping = case_mapping();
  if (mapping.to_lower == nullptr) return std::string(run);
  std::string out(run.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        mapping.to_lower(mapping.map, out.data(), static_cast<int32_t>(out.size()), run.data(),
                         static_cast<int32_t>(run.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(run);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(run);
}

}  // namespace

std::string to_lower(std::string_view text) {
  // Most names are plain ASCII: no decoding, no raw-byte runs to split.
  if (is_ascii(text)) return lower_valid_run(text);
  std::string out;
  out.reserve(text.size());
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Char c = decode_at(text, pos);
    if (c.raw) {
      out += lower_valid_run(text.substr(run_start, pos - run_start));
      out += text[pos];
      run_start = pos + 1;
    }
    pos += c.size;
  }
  out += lower_valid_run(text.substr(run_start));
  return out;
}

namespace {

// Characters that steer the terminal rather than show: C0 and C1 controls and DEL.
bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// Bidirectional formatting characters, which reorder what follows them on the screen, so a
// name could show as another.
bool is_bidi_control(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Char c = decode_at(text, pos);
    if (c.raw || c.code < 0x80) {
      if (c.raw || is_control(c.code)) {
        append_hex(out, "\\x", c.code, 2);
      } else {
        out += static_cast<char>(c.code);
      }
    } else if (is_control(c.code) || is_bidi_control(c.code)) {
      append_hex(out, "\\u", c.code, 4);
    } else {
      out.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Char c = decode_at(text, pos);
    if (c.raw || is_control(c.code) || is_bidi_control(c.code)) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
  return out;
}

}  // namespace common
