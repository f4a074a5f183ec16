#include "dialogs/command.h"

#include <array>

namespace dialogs {

namespace {

enum class Form {
  whole_text,     // the command text is exactly the word
  with_argument,  // the first word is the word and an argument follows
};

struct CommandRow {
  Form form;
  std::string_view word;
  Command command;
};

// Tried from the top; the first row that matches wins. Adding a command is adding a row.
constexpr std::array<CommandRow, 14> COMMANDS = {{
    {Form::whole_text, "q", Command::quit},
    {Form::whole_text, "ac", Command::add_config},
    {Form::with_argument, "ac", Command::add_config_to_group},
    {Form::whole_text, "rm", Command::remove_config},
    {Form::with_argument, "ag", Command::add_group},
    {Form::with_argument, "rg", Command::remove_group},
    {Form::with_argument, "mg", Command::move_to_group},
    {Form::whole_text, "l", Command::open_last},
    {Form::whole_text, "cd", Command::cd},
    {Form::whole_text, "cd reset", Command::cd_reset},
    {Form::with_argument, "sort", Command::sort},
    {Form::whole_text, "reverse", Command::reverse},
    {Form::whole_text, "rb", Command::rollback},
    {Form::whole_text, "diff", Command::diff},
}};

std::string_view trim_spaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

ParsedCommand parse_command(std::string_view buffer) {
  const std::string_view text = trim_spaces(buffer);
  const std::size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  // The text is trimmed, so whatever follows the run of spaces is a non-empty argument.
  const std::string_view argument =
      space == std::string_view::npos ? std::string_view()
                                      : text.substr(text.find_first_not_of(' ', space));
  const bool has_argument = !argument.empty();

  for (const CommandRow& row : COMMANDS) {
    if (row.form == Form::whole_text && text == row.word) return {row.command, {}};
    if (row.form == Form::with_argument && has_argument && word == row.word) {
      return {row.command, std::string(argument)};
    }
  }
  return {Command::none, {}};
}

bool is_sort_mode(std::string_view argument) {
  return argument == "name" || argument == "date" || argument == "size";
}

}  // namespace dialogs
