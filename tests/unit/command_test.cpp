#include "dialogs/command.h"

#include <gtest/gtest.h>

namespace {

using dialogs::Command;
using dialogs::parse_command;

TEST(ParseCommand, RecognisesEachCommandAndItsArgument) {
  struct Case {
    const char* typed;
    Command command;
    const char* argument;
  };
  const Case cases[] = {
      {"q", Command::quit, ""},
      {"ac", Command::add_config, ""},
      {"ac grp", Command::add_config_to_group, "grp"},
      {"rm", Command::remove_config, ""},
      {"ag work", Command::add_group, "work"},
      {"rg work", Command::remove_group, "work"},
      {"mg work", Command::move_to_group, "work"},
      {"l", Command::open_last, ""},
      {"cd", Command::cd, ""},
      {"cd reset", Command::cd_reset, ""},
      {"sort date", Command::sort, "date"},
      {"reverse", Command::reverse, ""},
      {"rb", Command::rollback, ""},
      {"diff", Command::diff, ""},
      {"  diff  ", Command::diff, ""},
      // Outer spaces go, the run after the word only separates, inner spaces stay.
      {"  q  ", Command::quit, ""},
      {"  sort   size  ", Command::sort, "size"},
      {"ag  a  b", Command::add_group, "a  b"},
      {"ac   my group ", Command::add_config_to_group, "my group"},
      {"mg x", Command::move_to_group, "x"},
      // The caller checks the mode; the command is still recognised.
      {"sort bogus", Command::sort, "bogus"},
      {"sort name date", Command::sort, "name date"},
  };
  for (const Case& c : cases) {
    const dialogs::ParsedCommand parsed = parse_command(c.typed);
    EXPECT_EQ(parsed.command, c.command) << '"' << c.typed << '"';
    EXPECT_EQ(parsed.argument, c.argument) << '"' << c.typed << '"';
  }
}

TEST(ParseCommand, AnythingElseIsNone) {
  const char* const cases[] = {
      "",          "     ",     "Q",        "AC",        "Rm",       "cd  reset", "cd Reset",
      "cd reset x", "rm x",     "l x",      "q x",       "reverse x", "rb now",   "diff x",   "cd x",
      "ag",        "rg",        "mg",       "sort",      "  sort  ", "quit",      "ac-grp",
      "\tq",       "q\t",       "x q",      "sortname",  "agx",
  };
  for (const char* typed : cases) {
    EXPECT_EQ(parse_command(typed).command, Command::none) << '"' << typed << '"';
  }
}

TEST(ParseCommand, SortModesAreExact) {
  EXPECT_TRUE(dialogs::is_sort_mode("name"));
  EXPECT_TRUE(dialogs::is_sort_mode("date"));
  EXPECT_TRUE(dialogs::is_sort_mode("size"));
  EXPECT_FALSE(dialogs::is_sort_mode("Name"));
  EXPECT_FALSE(dialogs::is_sort_mode("size "));
  EXPECT_FALSE(dialogs::is_sort_mode(""));
}

}  // namespace
