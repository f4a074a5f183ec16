#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/paths.h"
#include "common/signals.h"
#include "stowly.h"
#include "view/screen_ui.h"

namespace {

// The user's locale; where that is plain C/POSIX, C.UTF-8 for characters, as modern
// runtimes do, so box-drawing characters and UTF-8 names show.
void set_locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current && (std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)) {
      std::setlocale(LC_CTYPE, "C.UTF-8");
    }
  }
}

}  // namespace

int main() {
  set_locale();

  std::unique_ptr<Stowly> app;
  try {
    app = std::make_unique<Stowly>();
  } catch (const common::StartupError& error) {
    std::fprintf(stderr, "stowly: %s\n", error.what());
    return 1;
  }

  common::install_termination_handlers();
  int signal_number = 0;
  std::string failure;
  try {
    const view::ScreenSession screen;
    app->run(screen.window());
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
    std::fprintf(stderr, "stowly: unexpected failure: %s\n", failure.c_str());
    return 2;
  }
  return 0;
}
