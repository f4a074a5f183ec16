/*
 * Checks how text typed at the command prompt becomes a command with its argument, and that the
 * help text agrees with the command table. Two tests feed lists of inputs to parse_command, one
 * for text that gives a command and one for text that gives a message instead. The third walks the
 * command table and looks for its rows in the help text. The tests share no state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands.h"

namespace {

using app::Form;
using app::parse_command;

TEST(ParseCommand, RecognisesEachCommandAndItsArgument) {
  struct Case {
    const char* typed;
    const char* word;
    Form form;
    const char* argument;
  };
  // "cd reset" is a command of its own, so its argument is empty although the text holds a space.
  // In "ag  a  b" both spaces after the word are dropped, while the two between a and b belong to
  // the argument.
  const Case cases[] = {
      {"q", "q", Form::whole_text, ""},
      {"ac", "ac", Form::whole_text, ""},
      {"ac grp", "ac", Form::with_argument, "grp"},
      {"rm", "rm", Form::whole_text, ""},
      {"ag work", "ag", Form::with_argument, "work"},
      {"rg work", "rg", Form::with_argument, "work"},
      {"mg work", "mg", Form::with_argument, "work"},
      {"l", "l", Form::whole_text, ""},
      {"cd", "cd", Form::whole_text, ""},
      {"cd reset", "cd reset", Form::whole_text, ""},
      {"sort date", "sort", Form::with_argument, "date"},
      {"reverse", "reverse", Form::whole_text, ""},
      {"rb", "rb", Form::whole_text, ""},
      {"diff", "diff", Form::whole_text, ""},
      {"  diff  ", "diff", Form::whole_text, ""},
      // Outer spaces go, the run after the word only separates, inner spaces stay.
      {"  q  ", "q", Form::whole_text, ""},
      {"  sort   size  ", "sort", Form::with_argument, "size"},
      {"ag  a  b", "ag", Form::with_argument, "a  b"},
      {"ac   my group ", "ac", Form::with_argument, "my group"},
      {"mg x", "mg", Form::with_argument, "x"},
      // The mode is checked when the command runs; the command is still recognised.
      {"sort bogus", "sort", Form::with_argument, "bogus"},
      {"sort name date", "sort", Form::with_argument, "name date"},
  };
  for (const Case& c : cases) {
    const app::ParsedCommand parsed = parse_command(c.typed);
    // The checks after this one read through the pointer, so a null has to end the test here.
    ASSERT_NE(parsed.command, nullptr) << '"' << c.typed << '"';
    EXPECT_EQ(parsed.command->word, c.word) << '"' << c.typed << '"';
    EXPECT_EQ(parsed.command->form, c.form) << '"' << c.typed << '"';
    EXPECT_EQ(parsed.argument, c.argument) << '"' << c.typed << '"';
  }
}

// Whatever matches no row says what was wrong, naming the word typed; no text says nothing.
TEST(ParseCommand, AnythingElseSaysWhatWasWrong) {
  const std::string rb_takes_none = ":rb takes no argument";
  // Trimming covers spaces, not tabs: "\tq" keeps its tab and is an unknown word. "cd  reset" with
  // two spaces does not match the command "cd reset", so it is read as cd with an argument, which
  // cd refuses.
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"     ", ""},
      {"Q", "unknown command: Q (? lists every command)"},
      {"wq", "unknown command: wq (? lists every command)"},
      {"foo bar", "unknown command: foo (? lists every command)"},
      {"ac-grp", "unknown command: ac-grp (? lists every command)"},
      {"\tq", "unknown command: \tq (? lists every command)"},
      {"rb now", rb_takes_none},
      {"q x", ":q takes no argument"},
      {"cd x", ":cd takes no argument"},
      {"cd  reset", ":cd takes no argument"},
      {"reverse x", ":reverse takes no argument"},
      {"ag", ":ag needs a group name"},
      {"  rg ", ":rg needs a group name"},
      {"mg", ":mg needs a group name"},
      {"sort", "sort by name, date or size"},
  };
  for (const auto& [typed, mistake] : cases) {
    const app::ParsedCommand parsed = parse_command(typed);
    EXPECT_EQ(parsed.command, nullptr) << '"' << typed << '"';
    EXPECT_EQ(parsed.mistake, mistake) << '"' << typed << '"';
  }
}

// The help lists each command the table has, once, in the table's order.
TEST(CommandTable, DrivesTheHelpText) {
  const std::string help = app::commands_help();
  // The search for a row starts behind the match of the row before it, and this is what makes the
  // order count.
  std::size_t from = 0;
  std::set<std::string> listed_words;
  for (const app::Command& row : app::command_table()) {
    // A row without a usage text has no entry of its own in the help. It passes only if an earlier
    // row with the same word was listed, so such a row must come after the listed one in the
    // table.
    if (row.usage.empty()) {
      EXPECT_TRUE(listed_words.count(std::string(row.word))) << row.word << " is not in --help";
      continue;
    }
    // The spaces on both sides keep a short usage from matching inside a longer word.
    const std::size_t at = help.find("  " + std::string(row.usage) + " ", from);
    ASSERT_NE(at, std::string::npos) << row.usage << " missing or out of order in:\n" << help;
    // The first line of the row's help must stand at or behind its usage. Without a line break
    // find gives npos, and substr then takes the whole text.
    EXPECT_NE(help.find(std::string(row.help.substr(0, row.help.find('\n'))), at),
              std::string::npos)
        << row.usage;
    from = at + 1;
    listed_words.insert(std::string(row.word));
  }
}

}  // namespace
