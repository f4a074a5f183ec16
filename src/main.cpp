#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/curses_ui.h"
#include "app/stowly.h"
#include "common/result.h"
#include "common/signals.h"
#include "common/text.h"
#include "safety/sudo.h"
#include "view/screen_ui.h"

namespace {

// The user's locale for the two things taken from it: characters and the system's messages.
// Where that is plain C/POSIX, C.UTF-8 for characters, as modern runtimes do, so box-drawing
// characters and UTF-8 names show. Numbers stay in the C locale, so a size reads "1.5KB"
// whatever the locale's decimal mark; and the categories never used are never loaded, which
// without a locale archive costs a file and a mapping each at every start.
void set_locale() {
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current && (std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)) {
      std::setlocale(LC_CTYPE, "C.UTF-8");
    }
  }
}

constexpr const char* USAGE = "usage: stowly [-h | --help | --version]";

constexpr const char* USAGE_BEFORE_KEYS = R"(

Keeps your configuration files in named groups, shows each with its folder,
modification time and size, opens one in $EDITOR after a gzip backup, and
rolls a file back from that backup. Under the list it describes the selected
file: its whole path, its backup and its history.

keys (? lists every key of every screen):
)";

constexpr const char* USAGE_AFTER_COMMANDS = R"(
files:
  ~/.config/stowly/config.json   all state: groups, settings and colors
  /tmp/NAME.confbak              gzip backup of a file, written before each edit
  $XDG_STATE_HOME/stowly/history.git
                                 every version of every tracked file, a git store
                                 (~/.local/state when XDG_STATE_HOME is unset); see
                                 git --git-dir=... log -p -- home/you/.bashrc

colors: "fg", "bg", "highlight", "group", and "added" and "removed" for :diff,
in settings.colors: a color name, "default" or #rrggbb.

The editor is $EDITOR, used whole as one program name, or nano when it is unset.
See stowly(1).
)";

}  // namespace

int main(int argc, char** argv) {
  // Every argument is answered before the locale, the screen or any file is touched: one
  // passed over would start the whole program where a caller meant something narrower.
  if (argc > 1) {
    const std::string first = argv[1];
    if (first == "--fill-from") return safety::fill_step(argc, argv);
    if (first == "--edit-checked") return safety::edit_step(argc, argv);
    if (argc == 2 && (first == "--help" || first == "-h")) {
      std::printf("%s%s%s\ncommands:\n%s%s", USAGE, USAGE_BEFORE_KEYS, app::keys_help().c_str(),
                  app::commands_help().c_str(), USAGE_AFTER_COMMANDS);
      return 0;
    }
    if (argc == 2 && first == "--version") {
      std::printf("stowly %s\n", STOWLY_VERSION);
      return 0;
    }
    const bool known = first == "--help" || first == "-h" || first == "--version";
    std::fprintf(stderr, "stowly: unknown argument '%s'\n%s\n",
                 common::escaped(argv[known ? 2 : 1]).c_str(), USAGE);
    return 2;
  }
  // Without a terminal on both sides there is no screen to show and no key to wait for; a
  // script or a mistaken redirection gets a sentence instead of a flood.
  for (const auto& [fd, name] :
       {std::pair(STDIN_FILENO, "input"), std::pair(STDOUT_FILENO, "output")}) {
    if (::isatty(fd) == 0) {
      std::fprintf(stderr, "stowly: standard %s is not a terminal\n", name);
      return 1;
    }
  }
  set_locale();
  if (const std::optional<std::string> refused = view::terminal_refusal()) {
    std::fprintf(stderr, "stowly: %s\n", common::escaped(*refused).c_str());
    return 1;
  }

  std::unique_ptr<app::Stowly> stowly;
  try {
    stowly = std::make_unique<app::Stowly>();
  } catch (const common::StartupError& error) {
    // The message may quote config.json, which is anybody's text.
    std::fprintf(stderr, "stowly: %s\n", common::escaped(error.what()).c_str());
    return 1;
  }

  // Before screen mode, so the terminal library leaves Ctrl-Z to us.
  common::install_signal_handlers();
  int signal_number = 0;
  std::string failure;
  try {
    const view::ScreenSession screen;
    app::CursesUi ui(screen.window());
    stowly->run(ui);
  } catch (const common::Terminated& terminated) {
    signal_number = terminated.signal;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  // Here the screen session is over and the terminal is back in its ordinary modes.
  if (signal_number != 0) common::die_by_signal(signal_number);
  if (!failure.empty()) {
    std::fprintf(stderr, "stowly: unexpected failure: %s\n", common::escaped(failure).c_str());
    return 2;
  }
  return 0;
}
