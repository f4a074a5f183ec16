#include "view/colors.h"

#include <charconv>

#include "common/text.h"

namespace view {

std::optional<std::array<int, 3>> hex_to_curses(std::string_view text) {
  const std::size_t start = text.find_first_not_of('#');
  const std::string_view digits = start == std::string_view::npos ? "" : text.substr(start);
  if (digits.size() != 6) return std::nullopt;
  std::array<int, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const char* first = digits.data() + 2 * i;
    unsigned byte = 0;  // unsigned: no sign is taken
    if (std::from_chars(first, first + 2, byte, 16).ptr != first + 2) return std::nullopt;
    rgb[i] = static_cast<int>(byte) * 1000 / 255;
  }
  return rgb;
}

int ColorResolver::resolve(const store::json::Value* value) {
  if (value == nullptr || !value->is_string()) return TERMINAL_COLOR;
  const std::string lowered = common::to_lower(value->as_string());
  for (const auto& [name, number] : NAMED_COLORS) {
    if (lowered == name) return number;
  }
  if (lowered.empty() || lowered.front() != '#' || !terminal_.can_change_color()) {
    return TERMINAL_COLOR;
  }
  const auto rgb = hex_to_curses(lowered);
  if (!rgb) return TERMINAL_COLOR;
  // A refused definition leaves the number free for the next hex value.
  if (!terminal_.define_color(next_custom_, (*rgb)[0], (*rgb)[1], (*rgb)[2])) {
    return TERMINAL_COLOR;
  }
  return next_custom_++;
}

RoleColors resolve_roles(const store::json::Object& colors, ColorResolver& resolver) {
  RoleColors roles;
  roles.fg = resolver.resolve(colors.find("fg"));
  roles.bg = resolver.resolve(colors.find("bg"));
  roles.highlight = resolver.resolve(colors.find("highlight"));
  roles.group = resolver.resolve(colors.find("group"));
  if (const store::json::Value* added = colors.find("added")) roles.added = resolver.resolve(added);
  if (const store::json::Value* removed = colors.find("removed")) {
    roles.removed = resolver.resolve(removed);
  }
  return roles;
}

std::array<ColorPair, PAIR_COUNT> color_pairs(const RoleColors& colors) {
  return {{
      {1, colors.fg, colors.bg},
      {2, colors.highlight, colors.bg},
      {3, colors.group, colors.bg},
      {4, COLOR_NUMBER_RED, colors.bg},
      {5, colors.added, colors.bg},
      {6, colors.removed, colors.bg},
  }};
}

ColorMap color_map(const AttributeBits& bits) {
  const auto pair = [&](std::size_t number) { return bits.pairs[number - 1].value_or(0u); };
  return {
      {Role::normal, pair(1)},
      {Role::highlight, pair(2) | bits.reverse},
      {Role::group, pair(3) | bits.bold},
      {Role::error, pair(4)},
      {Role::added, pair(5)},
      {Role::removed, pair(6)},
      {Role::failing, pair(4) | bits.bold},
  };
}

bool colors_wanted(bool terminal_has_colors, const char* no_color) {
  return terminal_has_colors && (no_color == nullptr || *no_color == '\0');
}

}  // namespace view
