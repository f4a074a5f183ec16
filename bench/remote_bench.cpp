// One history across machines, side by side with git on the same stores, in one run:
//  (1) listing a file's versions for the history screen with 1,000 versions on each of 3
//      machines (this one and two fetched under refs/hosts, each user with another home)
//      against `git log --all --format='%H %ct' -- PATH...` naming the file's three paths,
//      each a process of its own, as a ratio of medians; both must list the same commits;
//  (2) :push of 1,000 new versions to an empty bare repository through the application
//      (the first-push question answered, the versions counted, git run as a child, the push
//      remembered) against `git push` of the same branch by hand.
//
//   remote_bench [--versions V] [--rounds R]        defaults: 1000, 5

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/remote_flow.h"
#include "app/stowly.h"
#include "common/files.h"
#include "common/keys.h"
#include "headless_ui.h"
#include "history/hosts.h"
#include "history/store.h"
#include "process_run.h"

namespace {

using bench::median;
using bench::Run;

struct Machine {
  std::string branch;
  std::string home;
};

const Machine MACHINES[] = {
    {"refs/heads/bench", "/home/ana"},
    {"refs/hosts/alpha", "/home/bob"},
    {"refs/hosts/gamma", "/home/cy"},
};

bool fail(const std::string& what) {
  std::fprintf(stderr, "remote_bench: %s\n", what.c_str());
  return false;
}

std::string vimrc_version(int version) {
  std::string text = "set nocompatible\nsyntax on\n";
  for (int i = 0; i < 20; ++i) text += "set option" + std::to_string(i) + "\n";
  return text + "\" edit " + std::to_string(version) + "\n";
}

// `versions` versions of ~/.vimrc by each machine, in turns, as another machine's fetched
// branch holds them.
bool build(const std::string& store_path, int versions) {
  for (int v = 0; v < versions; ++v) {
    for (std::size_t m = 0; m < std::size(MACHINES); ++m) {
      history::Store machine(store_path, MACHINES[m].branch, MACHINES[m].home);
      const auto recorded =
          machine.record(MACHINES[m].home + "/.vimrc", vimrc_version(v),
                         v == 0 ? history::Event::added : history::Event::after_edit,
                         1700000000 + static_cast<long>(v) * 10 + static_cast<long>(m));
      if (!recorded) return fail("recording: " + recorded.message());
    }
  }
  return true;
}

// The child side of (1): what the history screen lists, one line per version.
int list_everywhere(const std::string& store_path) {
  history::Store store(store_path, MACHINES[0].branch, MACHINES[0].home);
  const auto listing = history::versions_everywhere(store, "/home/ana/.vimrc", "/home/ana");
  if (!listing) {
    std::fprintf(stderr, "%s\n", listing.message().c_str());
    return 1;
  }
  std::string out;
  for (const history::Version& version : listing->versions) {
    out += version.commit + " " + std::to_string(version.time) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

std::set<std::string> lines_of(const std::string& path) {
  std::set<std::string> lines;
  auto text = common::read_file(path);
  if (!text) return lines;
  std::size_t pos = 0;
  for (std::size_t end; (end = text->find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.insert(text->substr(pos, end - pos));
  }
  return lines;
}

bool list_case(const std::string& self, const std::string& work, int versions, int rounds) {
  const std::string store_path = work + "/listing.git";
  std::printf("(1) the history screen's listing of ~/.vimrc, %d versions on each of 3 machines\n",
              versions);
  if (!build(store_path, versions)) return false;
  std::vector<std::string> git = {"git",   "--git-dir=" + store_path, "log",
                                  "--all", "--format=%H %ct",         "--"};
  for (const Machine& machine : MACHINES) git.push_back(machine.home.substr(1) + "/.vimrc");
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < rounds; ++round) {
    const Run mine = bench::spawn({self, "--list", store_path}, "", work + "/ours.txt");
    const Run by_git = bench::spawn(git, "", work + "/git.txt");
    if (!mine.ok() || !by_git.ok()) return fail("a listing failed");
    ours.push_back(mine.wall);
    theirs.push_back(by_git.wall);
  }
  const std::set<std::string> listed = lines_of(work + "/ours.txt");
  if (listed != lines_of(work + "/git.txt") ||
      listed.size() != static_cast<std::size_t>(versions) * std::size(MACHINES)) {
    return fail("the listings differ");
  }
  std::printf("  ours %.1f ms, git log --all %.1f ms (medians of %d): %.2f x git's time\n",
              1000 * median(ours), 1000 * median(theirs), rounds, median(ours) / median(theirs));
  return true;
}

bool push_case(const std::string& work, int versions, int rounds) {
  std::printf("(2) :push of %d new versions to an empty bare repository\n", versions);
  const std::string home = work + "/home";
  const std::string store_path = work + "/push.git";
  std::filesystem::create_directories(home + "/.config/stowly");
  {
    history::Store store(store_path, {}, home);
    for (int v = 0; v < versions; ++v) {
      const auto recorded =
          store.record(home + "/.vimrc", vimrc_version(v),
                       v == 0 ? history::Event::added : history::Event::after_edit);
      if (!recorded) return fail("recording: " + recorded.message());
    }
  }
  const std::string branch = history::host_branch();
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < rounds; ++round) {
    const std::string mine = work + "/ours-" + std::to_string(round) + ".git";
    const std::string by_hand = work + "/hand-" + std::to_string(round) + ".git";
    for (const std::string& bare : {mine, by_hand}) {
      if (!bench::spawn({"git", "init", "-q", "--bare", bare}, "", "").ok()) {
        return fail("git init failed");
      }
    }
    if (!common::replace_file(
            home + "/.config/stowly/config.json",
            "{\"groups\": {}, \"settings\": {\"history_remote\": \"" + mine + "\"}}")) {
      return fail("cannot write config.json");
    }
    app::Stowly stowly(app::Places{home, work, store_path});
    bench::HeadlessUi ui(true);
    const auto start = std::chrono::steady_clock::now();
    const app::Reply reply = app::push_history(stowly, ui);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (reply.message != "pushed " + std::to_string(versions) + " versions to " + mine) {
      return fail("our push: " + reply.message);
    }
    const Run hand = bench::spawn(
        {"git", "--git-dir=" + store_path, "push", "-q", by_hand, branch + ":" + branch}, "", "");
    if (!hand.ok()) return fail("git push failed");
    theirs.push_back(hand.wall);
    // The next round pushes to a remote this store never pushed to.
    std::filesystem::remove(store_path + "/stowly-pushed");
  }
  std::printf("  ours %.1f ms, git push %.1f ms (medians of %d): %.2f x git's time\n",
              1000 * median(ours), 1000 * median(theirs), rounds, median(ours) / median(theirs));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list_everywhere(argv[2]);
  int versions = 1000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--versions") == 0) versions = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  char pattern[] = "/tmp/remote-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  // Our store is found through the state folder; nothing of the runner's own is touched.
  ::setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const bool ok = list_case(self, work, versions, rounds) && push_case(work, versions, rounds);
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
