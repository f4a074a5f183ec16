#pragma once
// The keys a screen answers to, as a table: the codes that press each, what it does, and the
// help's words for it. A screen finds what a key does in its table, and the help screen is
// drawn from the same tables, so a key added to a screen is listed there by itself.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/keys.h"

namespace view {

// The codes of one key of a table; unused places hold 0, which no row binds.
using KeyCodes = std::array<int, 3>;

template <class Act>
struct KeyBinding {
  KeyCodes codes;
  Act act;
  std::string_view help;
};

// What the first row that `key` presses does; nothing when no row has it.
template <class Table>
auto act_for(const Table& table, int key) -> std::optional<decltype(std::begin(table)->act)> {
  if (key == 0) return std::nullopt;
  for (const auto& row : table) {
    for (const int code : row.codes) {
      if (code == key) return row.act;
    }
  }
  return std::nullopt;
}

// The name of a key as the help writes it: "j", "Down", "Enter", "space", "Ctrl-L".
std::string key_name(int code);

// The names of a row's keys joined by "/": "j/Down".
std::string key_names(const KeyCodes& codes);

// One line of a screen's help: its keys' names, then what they do.
struct KeyHelp {
  std::string keys;
  std::string_view help;
  bool operator==(const KeyHelp&) const = default;
};

}  // namespace view
