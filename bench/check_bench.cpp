// What the check of an edited file adds to an edit, side by side in one run: opening a file
// through the application (backup, history, an editor that writes a new valid content, the
// check, config.json saved) for a 10 KiB .bashrc (bash -n) and a 1 MiB JSON file (the
// program's own reader), against the same content under a name no check knows.
//
//   check_bench [--rounds R]                               default: 15

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/editing.h"
#include "app/stowly.h"
#include "common/files.h"
#include "headless_ui.h"
#include "process_run.h"

namespace {

std::string bashrc(int stamp) {
  std::string text = "# edited " + std::to_string(stamp) + "\n";
  for (int i = 0; text.size() < 10 * 1024; ++i) {
    text += "alias a" + std::to_string(i) + "='ls -l'\nif [ -d ~/bin" + std::to_string(i) +
            " ]; then PATH=\"$PATH:~/bin\"; fi\n";
  }
  return text;
}

std::string json(int stamp) {
  std::string text = "{\"stamp\": " + std::to_string(stamp) + ", \"items\": [";
  for (int i = 0; text.size() < (1 << 20); ++i) {
    text += (i ? ", " : "") + std::string("{\"name\": \"item") + std::to_string(i) +
            "\", \"on\": true, \"size\": " + std::to_string(i * 7) + "}";
  }
  return text + "]}\n";
}

// The median time of `rounds` openings of `name` under `work`, each edit writing make(round).
double opening(const std::string& work, const std::string& name, std::string (*make)(int),
               int rounds, bool& ok) {
  const std::string home = work + "/" + name + ".home";
  std::filesystem::create_directories(home + "/.config/stowly");
  std::filesystem::create_directories(home + "/tmp");
  const std::string file = home + "/" + name;
  ok = ok && common::replace_file(file, make(-1)) &&
       common::replace_file(home + "/.config/stowly/config.json",
                            "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}}");
  app::Stowly stowly(app::Places{home, home + "/tmp", home + "/history.git"});
  bench::HeadlessUi ui(false);
  std::vector<double> times;
  for (int round = 0; round < rounds && ok; ++round) {
    ok = static_cast<bool>(common::replace_file(file + ".next", make(round)));
    const auto start = std::chrono::steady_clock::now();
    const app::Reply reply = app::open_file(stowly, file, ui);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!reply.message.empty()) {
      std::fprintf(stderr, "check_bench: %s\n", reply.message.c_str());
      ok = false;
    }
  }
  return times.empty() ? 0.0 : bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::atoi(argv[2]);
  char pattern[] = "/tmp/stowly-check-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  // The editor puts the next content in place, as a user's save would.
  const std::string editor = work + "/editor";
  bool ok = static_cast<bool>(common::replace_file(editor, "#!/bin/sh\ncp \"$1.next\" \"$1\"\n")) &&
            ::chmod(editor.c_str(), 0755) == 0;
  ::setenv("EDITOR", editor.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
  struct Pair {
    const char* what;
    const char* checked;
    const char* unchecked;
    std::string (*make)(int);
  };
  const Pair pairs[] = {{"10 KiB .bashrc (bash -n)", ".bashrc", "bashrc.txt", bashrc},
                        {"1 MiB JSON (own reader)", "big.json", "big.json.txt", json}};
  std::printf("editor end to main screen, whole opening, medians of %d:\n", rounds);
  for (const Pair& pair : pairs) {
    const double with = opening(work, pair.checked, pair.make, rounds, ok);
    const double without = opening(work, pair.unchecked, pair.make, rounds, ok);
    if (ok) {
      std::printf("  %-26s with check %6.1f ms, without %6.1f ms: +%.1f ms, ratio %.2f\n",
                  pair.what, 1000 * with, 1000 * without, 1000 * (with - without), with / without);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return ok ? 0 : 1;
}
