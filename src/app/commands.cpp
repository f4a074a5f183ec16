/*
 * Turns typed command text into the table row that handles it, and builds the help texts from the
 * same rows. parse_command gives back a pointer to the row and the argument; running the row's
 * handler is left to the holder of that result. Most handlers only forward to a flow or to Stowly,
 * while quitting and the two sort settings are worked out in the row itself. The command and key
 * tables are constant, so no state is kept here between calls.
 */
#include "app/commands.h"

#include <algorithm>

#include "app/check_flow.h"
#include "app/editing.h"
#include "app/groups_flow.h"
#include "app/history_flow.h"
#include "app/remote_flow.h"
#include "app/rollback.h"
#include "app/stowly.h"
#include "dialogs/diff_screen.h"
#include "dialogs/file_picker.h"
#include "dialogs/history_screen.h"
#include "store/groups.h"
#include "view/layout.h"

namespace app {

namespace {

// Shared by two cases: a bare "sort", answered by the parser through the row's `needs`, and an
// unknown mode, answered by the handler.
constexpr const char* SORT_MODES = "sort by name, date or size";

// Tried from the top: the first row that matches wins.
constexpr Command COMMANDS[] = {
    {Form::whole_text, "q", ":q", "quit",
     [](Stowly&, Ui&, const std::string&) {
       // No message, just the quit flag: ending the program is up to whoever receives the reply.
       return Reply{{}, true};
     }},
    {Form::whole_text, "ac", ":ac [GROUP]",
     "add a file through the file picker (into \"ungrouped\" or GROUP)",
     [](Stowly& s, Ui& ui, const std::string&) {
       // A whole_text row is run with an empty argument, so the group has to be named here; the
       // row below passes on the one typed.
       return add_config(s, ui, std::string(store::UNGROUPED));
     }},
    {Form::with_argument, "ac", "", "",
     [](Stowly& s, Ui& ui, const std::string& group) { return add_config(s, ui, group); }},
    {Form::whole_text, "rm", ":rm", "stop tracking the selected file (the file itself stays)",
     [](Stowly& s, Ui&, const std::string&) { return remove_config(s); }},
    {Form::with_argument, "ag", ":ag NAME", "add a group",
     [](Stowly& s, Ui& ui, const std::string& name) { return add_group(s, ui, name); },
     ":ag needs a group name"},
    {Form::with_argument, "rg", ":rg NAME", "remove a group; its files move to \"ungrouped\"",
     [](Stowly& s, Ui&, const std::string& name) { return remove_group(s, name); },
     ":rg needs a group name"},
    {Form::with_argument, "mg", ":mg NAME", "move the selected file to a group",
     [](Stowly& s, Ui& ui, const std::string& name) { return move_to_group(s, ui, name); },
     ":mg needs a group name"},
    {Form::whole_text, "l", ":l", "open the last opened file again",
     [](Stowly& s, Ui& ui, const std::string&) { return open_last(s, ui); }},
    {Form::whole_text, "cd", ":cd", "pick a file; its folder becomes the picker's start folder",
     [](Stowly& s, Ui& ui, const std::string&) { return s.choose_start_folder(ui); }},
    {Form::whole_text, "cd reset", ":cd reset", "the file picker starts in ~/.config again",
     [](Stowly& s, Ui&, const std::string&) { return s.reset_start_folder(); }},
    {Form::with_argument, "sort", ":sort name|date|size", "order the files of each group",
     [](Stowly& s, Ui&, const std::string& mode) {
       // The parser lets any argument through, so this test is what keeps other words out of the
       // saved sort mode. The comparison is exact: "Name" is refused.
       if (mode != "name" && mode != "date" && mode != "size") return Reply{SORT_MODES};
       return s.change([&](store::SavedState& saved) {
         saved.sort_mode = mode;
         return true;
       });
     },
     SORT_MODES},
    {Form::whole_text, "reverse", ":reverse", "reverse the order",
     [](Stowly& s, Ui&, const std::string&) {
       return s.change([](store::SavedState& saved) {
         // Any value other than "asc" counts as descending and turns into "asc".
         saved.sort_order = saved.sort_order == "asc" ? "desc" : "asc";
         return true;
       });
     }},
    {Form::whole_text, "rb", ":rb", "roll the selected file back from its backup (asks first)",
     [](Stowly& s, Ui& ui, const std::string&) { return roll_back_selected(s, ui); }},
    {Form::whole_text, "log", ":log",
     "every version of the selected file kept in the history: j/k move,\n"
     "Enter diff with now, p diff with previous, r restore, q back",
     [](Stowly& s, Ui& ui, const std::string&) { return log_selected(s, ui); }},
    {Form::whole_text, "diff", ":diff",
     "show the changes since the backup: j/k, space/b, g/G scroll,\n"
     "h/l move sideways, r roll back, q back",
     [](Stowly& s, Ui& ui, const std::string&) { return diff_selected(s, ui); }},
    {Form::whole_text, "remote", ":remote [URL]",
     "show the history's git remote, or set it to URL (any address git takes)",
     [](Stowly& s, Ui&, const std::string&) { return show_remote(s); }},
    {Form::with_argument, "remote", "", "",
     [](Stowly& s, Ui&, const std::string& url) { return set_remote(s, url); }},
    {Form::whole_text, "push", ":push",
     "send this machine's versions to the history remote (fast-forward only)",
     [](Stowly& s, Ui& ui, const std::string&) { return push_history(s, ui); }},
    {Form::whole_text, "pull", ":pull", "fetch every other machine's versions from the remote",
     [](Stowly& s, Ui& ui, const std::string&) { return pull_history(s, ui); }},
    {Form::whole_text, "help", ":help", "every key and command (also the key ?)",
     [](Stowly& s, Ui& ui, const std::string&) { return s.show_help(ui); }},
    {Form::whole_text, "check", ":check", "check every tracked file with the checker of its kind",
     [](Stowly& s, Ui& ui, const std::string&) { return check_all(s, ui); }},
};

namespace keys = common::keys;

// The help texts list these bindings as well as the main loop acting on them, so a changed key or
// wording shows up in both.
constexpr view::KeyBinding<MainKey> MAIN_KEYS[] = {
    {{'j', keys::DOWN}, MainKey::down, "move the selection down"},
    {{'k', keys::UP}, MainKey::up, "move the selection up"},
    {{keys::PAGE_DOWN, keys::CTRL_F}, MainKey::page_down, "down a page"},
    {{keys::PAGE_UP, keys::CTRL_B}, MainKey::page_up, "up a page"},
    {{'g', keys::HOME}, MainKey::first, "to the first row"},
    {{'G', keys::END}, MainKey::last, "to the last row"},
    {{keys::ENTER}, MainKey::open, "open the selected file in $EDITOR, or fold the group"},
    {{' '}, MainKey::fold, "fold or unfold the selected group"},
    {{'/'}, MainKey::filter, "filter by name: Enter keeps the filter, Esc clears it"},
    {{keys::ESCAPE}, MainKey::clear_filter, "clear a kept filter"},
    {{':'}, MainKey::command_line, "the command line: Enter runs it, Esc closes it"},
    {{'?'}, MainKey::help, "every key and command"},
    {{keys::CTRL_L}, MainKey::repaint, "paint the screen again"},
    {{'q'}, MainKey::quit, "quit"},
};

// Feeds both the --help text and the help screen, which keeps the extra Ctrl-Z entry the same in
// the two.
std::vector<view::KeyHelp> main_key_help() {
  std::vector<view::KeyHelp> help = view::screen_help({}, MAIN_KEYS);
  // Not a key of ours, but where users look for it.
  help.push_back({"Ctrl-Z", "suspend (fg to come back)"});
  return help;
}

std::vector<view::Line> command_lines() {
  std::vector<view::Line> out;
  for (const Command& row : COMMANDS) {
    // The argument forms of "ac" and "remote" have no usage of their own; the line of the row
    // above covers them.
    if (row.usage.empty()) continue;
    const std::vector<view::Line> entry = dialogs::help_entry(row.usage, row.help);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// Keeps the text alone and drops the role of a line. The last line ends in a newline too, and an
// empty list gives an empty string.
std::string joined(const std::vector<view::Line>& lines) {
  std::string out;
  for (const view::Line& line : lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace

// The table lives as long as the program, so a row pointer held in a ParsedCommand stays valid.
std::span<const Command> command_table() {
  return COMMANDS;
}

// Works in two passes over the table. The first looks for a row that fits both the word and its
// form; the second, reached when none does, goes by the word alone to say what was wrong. The
// argument is a piece of the typed text, with its inner spaces kept: " mg  my files " gives the
// word "mg" and the argument "my files".
ParsedCommand parse_command(std::string_view buffer) {
  // Without its outer spaces; an all-space text is empty.
  const std::size_t first = std::min(buffer.find_first_not_of(' '), buffer.size());
  // For "  rb " first is 2 and the last non-space is at 3, so the length is 3 + 1 - 2 = 2. With
  // nothing but spaces, first is the size, and npos + 1 wraps to 0; the length then wraps to a
  // huge number, but substr from the end still gives empty text. Without the min above, substr
  // would throw on npos.
  const std::string_view text = buffer.substr(first, buffer.find_last_not_of(' ') + 1 - first);
  const std::size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  // The text is trimmed, so whatever follows the run of spaces is a non-empty argument.
  const std::string_view argument = space == std::string_view::npos
                                        ? std::string_view()
                                        : text.substr(text.find_first_not_of(' ', space));
  for (const Command& row : COMMANDS) {
    // Compares the full text, not the first word, which is how "cd reset" can be a row with a
    // space in it. The space must be single: "cd  reset" fails here and ends as ":cd takes no
    // argument".
    if (row.form == Form::whole_text && text == row.word) return {&row, {}, {}};
    if (row.form == Form::with_argument && !argument.empty() && word == row.word) {
      return {&row, std::string(argument), {}};
    }
  }
  // Enter on an empty line is no mistake, so neither a row nor a message is returned.
  if (text.empty()) return {};
  for (const Command& row : COMMANDS) {
    if (row.word != word) continue;
    // An argument would have matched in the first pass, so it is missing here. A row without
    // `needs` relies on a whole_text row with the same word, as "ac" and "remote" have; otherwise
    // the message would be empty.
    if (row.form == Form::with_argument) return {nullptr, {}, std::string(row.needs)};
    // The bare word would have matched above, so something follows it, as in "rb now".
    return {nullptr, {}, ":" + std::string(word) + " takes no argument"};
  }
  return {nullptr, {}, "unknown command: " + std::string(word) + " (? lists every command)"};
}

std::string commands_help() {
  return joined(command_lines());
}

std::span<const view::KeyBinding<MainKey>> main_keys() {
  return MAIN_KEYS;
}

std::string keys_help() {
  return joined(dialogs::key_lines(main_key_help()));
}

std::vector<view::Line> help_lines() {
  std::vector<view::Line> out;
  const auto add = [&out](std::string_view title, const std::vector<view::Line>& lines) {
    // A blank line goes between sections, not before the first.
    if (!out.empty()) out.push_back({});
    out.push_back({" " + std::string(title), view::Role::group});
    out.insert(out.end(), lines.begin(), lines.end());
  };
  add("main screen", dialogs::key_lines(main_key_help()));
  add("commands", command_lines());
  add("file picker (:ac, :cd)", dialogs::key_lines(dialogs::picker_help()));
  add("diff screen (:diff)", dialogs::key_lines(dialogs::DiffScreen::help()));
  add("history screen (:log)", dialogs::key_lines(dialogs::HistoryScreen::help()));
  return out;
}

}  // namespace app
