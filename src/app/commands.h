#pragma once
// The command line's commands as one table: the word typed, whether it takes an argument,
// what --help says of it and what runs it. Parsing, running and the help text all read the
// table, so adding a command is adding a row.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/help_screen.h"
#include "view/layout.h"

namespace app {

class Stowly;
class Ui;

// What an operation has to say once it is done.
struct Reply {
  std::string message;  // shown over the next frame; empty when there is nothing to say
  bool quit = false;    // the program is to end
};

enum class Form {
  whole_text,     // the command text is exactly the word
  with_argument,  // the command text is the word, spaces, and an argument
};

using Handler = Reply (*)(Stowly& stowly, Ui& ui, const std::string& argument);

struct Command {
  Form form;
  std::string_view word;
  std::string_view usage;  // as --help writes it; a row without one shares the line above
  std::string_view help;
  Handler run;
  // What a row taking an argument says when it is given none.
  std::string_view needs = {};
};

// Every command, in the order they are tried: the first row that matches wins.
std::span<const Command> command_table();

struct ParsedCommand {
  const Command* command = nullptr;  // nothing when the text matches no row
  std::string argument;              // the text after the word's run of spaces
  std::string mistake;               // with no row: what was wrong, to say; empty for no text
  bool operator==(const ParsedCommand&) const = default;
};

// The first row that the typed text matches once its outer spaces are removed. `sort` takes
// any argument: whether it names a sort mode is checked when it runs. Text that matches no
// row gets a mistake: "unknown command: WORD (? lists every command)", the row's `needs`
// for a missing argument, or ":WORD takes no argument".
ParsedCommand parse_command(std::string_view buffer);

// The commands part of --help: one line per command, its usage then its help.
std::string commands_help();

// What a key of the main screen does while neither the command line nor the search line is
// open.
enum class MainKey {
  command_line,
  filter,
  clear_filter,
  down,
  up,
  page_down,
  page_up,
  first,
  last,
  open,
  fold,
  help,
  repaint,
  quit
};

// The main screen's keys: the main loop acts on a key through this table.
std::span<const view::KeyBinding<MainKey>> main_keys();

// The keys part of --help: one line per key of the main screen.
std::string keys_help();

// What the help screen lists: the keys of the main screen, then every command, then the keys
// of the picker, the diff screen and the history screen.
std::vector<view::Line> help_lines();

}  // namespace app
