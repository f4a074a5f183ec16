// One history across machines, side by side with git on the same stores, in one run:
//  (1) listing a file's versions for the history screen with 1,000 versions on each of 3
//      machines (this one and two fetched under refs/hosts, each user with another home)
//      against `git log --all --format='%H %ct' -- PATH...` naming the file's three paths,
//      each a process of its own, as a ratio of medians; both must list the same commits;
//  (2) :push of 1,000 new versions to an empty bare repository through the application
//      (the first-push question answered, the versions counted, git run as a child, the push
//      remembered) against `git push` of the same branch by hand;
//  (3) :pull of 3 machines with 1,000 versions each from a bare repository into a store
//      that holds none of them (the fetch into its own folder, every object's size read,
//      the objects and references taken in, the versions counted) against `git fetch` of
//      the same refspecs into an empty bare repository;
//  (4) an edit's record and packing after a :pull that refused a machine's commit whose tree
//      holds a blob of B MiB of zeros and 80 small blobs, against the same with no pull
//      before it; the pull itself against `git fetch` of the same branch.
//
//   remote_bench [--versions V] [--rounds R] [--bomb B]      defaults: 1000, 5, 2048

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
#include "history/remote.h"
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

// A store of this machine's with one version, so a pull has somewhere to go.
bool fresh_store(const std::string& store_path, const std::string& home) {
  std::filesystem::remove_all(store_path);
  history::Store store(store_path, "refs/heads/bench", home);
  return static_cast<bool>(store.record(home + "/.vimrc", "mine\n", history::Event::added));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const history::remote::GitRun QUIET_GIT = [](const std::vector<std::string>& arguments) {
  std::vector<std::string> quiet = arguments;
  quiet.erase(std::find(quiet.begin(), quiet.end(), "--progress"));
  return history::remote::run_git(quiet);
};

bool pull_case(const std::string& work, int versions, int rounds) {
  std::printf("(3) :pull of 3 machines x %d versions into a store that has none of them\n",
              versions);
  const std::string remote = work + "/remote.git";
  for (int v = 0; v < versions; ++v) {
    for (const char* host : {"alpha", "beta", "gamma"}) {
      history::Store machine(remote, std::string("refs/heads/") + host,
                             std::string("/home/") + host);
      const auto recorded = machine.record(
          std::string("/home/") + host + "/.vimrc", vimrc_version(v),
          v == 0 ? history::Event::added : history::Event::after_edit, 1700000000 + v * 10);
      if (!recorded) return fail("recording: " + recorded.message());
    }
  }
  const std::string store_path = work + "/pulling.git";
  const std::string by_hand = work + "/fetching.git";
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < rounds; ++round) {
    if (!fresh_store(store_path, "/home/ana")) return fail("cannot make the store");
    history::Store store(store_path, "refs/heads/bench", "/home/ana");
    auto start = std::chrono::steady_clock::now();
    const auto pulled = history::remote::pull(store, remote, QUIET_GIT);
    ours.push_back(seconds_since(start));
    if (!pulled || pulled->versions != 3 * static_cast<std::uint64_t>(versions)) {
      return fail("our pull: " + (pulled ? std::to_string(pulled->versions) : pulled.message()));
    }
    std::filesystem::remove_all(by_hand);
    if (!bench::spawn({"git", "init", "-q", "--bare", by_hand}, "", "").ok()) {
      return fail("git init failed");
    }
    const Run fetched = bench::spawn({"git", "--git-dir=" + by_hand, "fetch", "-q", "--no-tags",
                                      remote, "+refs/heads/*:refs/hosts/*", "^refs/heads/bench"},
                                     "", "");
    if (!fetched.ok()) return fail("git fetch failed");
    theirs.push_back(fetched.wall);
  }
  std::printf("  ours %.1f ms, git fetch %.1f ms (medians of %d): %.2f x git's time\n",
              1000 * median(ours), 1000 * median(theirs), rounds, median(ours) / median(theirs));
  return true;
}

bool bomb_case(const std::string& work, int rounds, int bomb_mib) {
  std::printf(
      "(4) an edit after a :pull that refused %d MiB of zeros and 80 small blobs, against one "
      "with no pull\n",
      bomb_mib);
  const std::string remote = work + "/bomb.git";
  const std::string git = "git --git-dir='" + remote + "' ";
  // A sparse file: git streams a large file in, never holding it whole.
  const std::string plant =
      "git init -q --bare '" + remote + "' && truncate -s " + std::to_string(bomb_mib) + "M '" +
      work + "/zeros' && { printf '100644 blob %s\\tzeros\\n' $(" + git + "hash-object -w '" +
      work + "/zeros') && for i in $(seq 80); do printf '100644 blob %s\\tsmall%s\\n' $(echo " +
      "$i | " + git + "hash-object -w --stdin) $i; done; } | " + git + "mktree > '" + work +
      "/tree' && " + git + "update-ref refs/heads/delta $(" + git + "commit-tree $(cat '" + work +
      "/tree') -m 'added /zeros')";
  if (!bench::spawn({"sh", "-c", plant}, "", "").ok()) return fail("cannot plant the blob");
  const std::string store_path = work + "/bombed.git";
  std::vector<double> pulls;
  std::vector<double> after_pull;
  std::vector<double> plain;
  for (int round = 0; round < rounds; ++round) {
    for (const bool pull : {false, true}) {
      if (!fresh_store(store_path, "/home/ana")) return fail("cannot make the store");
      history::Store store(store_path, "refs/heads/bench", "/home/ana");
      if (pull) {
        const auto start = std::chrono::steady_clock::now();
        const auto pulled = history::remote::pull(store, remote, QUIET_GIT);
        pulls.push_back(seconds_since(start));
        if (!pulled || pulled->refused.size() != 1) return fail("the blob was not refused");
      }
      const auto start = std::chrono::steady_clock::now();
      for (int v = 0; v < 70; ++v) {
        if (!store.record("/home/ana/.vimrc", vimrc_version(v), history::Event::after_edit)) {
          return fail("recording failed");
        }
      }
      if (!store.pack(false)) return fail("packing failed");
      (pull ? after_pull : plain).push_back(seconds_since(start));
    }
  }
  std::vector<double> fetches;
  const std::string by_hand = work + "/bomb-fetched.git";
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(by_hand);
    if (!bench::spawn({"git", "init", "-q", "--bare", by_hand}, "", "").ok()) {
      return fail("git init failed");
    }
    const Run fetched = bench::spawn({"git", "--git-dir=" + by_hand, "fetch", "-q", "--no-tags",
                                      remote, "+refs/heads/*:refs/hosts/*"},
                                     "", "");
    if (!fetched.ok()) return fail("git fetch failed");
    fetches.push_back(fetched.wall);
  }
  std::printf(
      "  pull %.1f ms (git fetch of it %.1f ms); 70 records and the packing after them: %.1f ms "
      "after it, %.1f ms with no pull (medians of %d)\n",
      1000 * median(pulls), 1000 * median(fetches), 1000 * median(after_pull), 1000 * median(plain),
      rounds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list_everywhere(argv[2]);
  int versions = 1000;
  int rounds = 5;
  int bomb_mib = 2048;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--versions") == 0) versions = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--bomb") == 0) bomb_mib = std::atoi(argv[i + 1]);
  }
  char pattern[] = "/tmp/remote-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  // Our store is found through the state folder; nothing of the runner's own is touched.
  ::setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const bool ok = list_case(self, work, versions, rounds) && push_case(work, versions, rounds) &&
                  pull_case(work, versions, rounds) && bomb_case(work, rounds, bomb_mib);
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
