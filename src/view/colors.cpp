/*
 * Turns the color settings into attribute bits for each role. Every setting is first resolved to a
 * color number, which may define custom colors on the terminal; the numbers then become pairs on
 * one shared background, and the bits of each accepted pair are added to the role's reverse or
 * bold.
 */
#include "view/colors.h"

#include <charconv>
#include <string>

#include "common/text.h"

namespace view {

ColorMap color_map(const store::json::Object& colors, ColorTerminal& terminal,
                   const char* no_color) {
  // Holds every role from the start, so the early return below already gives a complete map.
  ColorMap map{{Role::normal, 0},
               {Role::highlight, terminal.reverse},
               {Role::group, terminal.bold},
               {Role::error, 0},
               {Role::added, 0},
               {Role::removed, 0},
               {Role::failing, terminal.bold}};
  if (!terminal.has_colors() || (no_color != nullptr && *no_color != '\0')) return map;

  constexpr int RED = 1;
  constexpr int GREEN = 2;
  int next_custom = 16;
  // A missing key gives `absent`, while a value that is present but unusable gives -1, even for
  // "added" and "removed".
  const auto resolve = [&](const char* key, int absent) {
    const store::json::Value* value = colors.find(key);
    if (value == nullptr) return absent;
    if (!value->is_string()) return -1;
    const std::string lowered = common::to_lower(value->as_string());
    for (const auto& [name, number] : NAMED_COLORS) {
      if (lowered == name) return number;
    }
    // `digits` is the index of the first character after the '#' signs: "#1e90ff" gives 1, and 7 -
    // 1 leaves the six required. Zero means there was no '#'.
    const std::size_t digits = lowered.find_first_not_of('#');
    if (digits == 0 || digits == std::string::npos || lowered.size() - digits != 6 ||
        !terminal.can_change_color()) {
      return -1;
    }
    std::array<int, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
      const char* first = lowered.data() + digits + 2 * i;
      unsigned byte = 0;  // unsigned: no sign is taken
      // Both characters must be consumed: "4g" stops after the 4 and is rejected.
      if (std::from_chars(first, first + 2, byte, 16).ptr != first + 2) return -1;
      // Scales 0..255 to 0..1000, rounding down: 255 gives 1000 and 128 gives 501.
      rgb[i] = static_cast<int>(byte) * 1000 / 255;
    }
    // A refused definition leaves the number free for the next hex value.
    if (!terminal.define_color(next_custom, rgb[0], rgb[1], rgb[2])) return -1;
    return next_custom++;
  };
  const int fg = resolve("fg", -1);
  const int bg = resolve("bg", -1);
  const int highlight = resolve("highlight", -1);
  const int group = resolve("group", -1);
  const int added = resolve("added", GREEN);
  const int removed = resolve("removed", RED);

  const std::pair<Role, int> pairs[] = {{Role::normal, fg},   {Role::highlight, highlight},
                                        {Role::group, group}, {Role::error, RED},
                                        {Role::added, added}, {Role::removed, removed}};
  int number = 1;
  for (const auto& [role, foreground] : pairs) {
    // The number advances even when a pair is refused, so later roles keep their fixed pair
    // numbers.
    if (const std::optional<unsigned> bits = terminal.define_pair(number++, foreground, bg)) {
      map[role] |= *bits;
    }
  }
  map[Role::failing] |= map[Role::error];
  return map;
}

}  // namespace view
