#pragma once
// Recognising what was typed on the command line. Only the recognition lives here; what
// each command does is the application's business.

#include <string>
#include <string_view>

namespace dialogs {

enum class Command {
  quit,
  add_config,
  add_config_to_group,
  remove_config,
  add_group,
  remove_group,
  move_to_group,
  open_last,
  cd,
  cd_reset,
  sort,
  reverse,
  rollback,
  diff,
  none,
};

struct ParsedCommand {
  Command command = Command::none;
  std::string argument;  // the text after the command word; empty for whole-text commands
  bool operator==(const ParsedCommand&) const = default;
};

// The first command that the typed text matches, after outer spaces are removed; `none`
// for anything unrecognised, including an empty text. `sort` takes any argument: whether
// it names a sort mode is for the caller to check with is_sort_mode.
ParsedCommand parse_command(std::string_view buffer);

// "name", "date" or "size", exactly.
bool is_sort_mode(std::string_view argument);

}  // namespace dialogs
