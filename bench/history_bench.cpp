// The history store side by side with git on the same repositories, in one run:
//  (1) listing the versions of a file with 1,000 versions in a store of 100,000 commits
//      (100 files x 1,000 versions, recorded through the store) against
//      `git log --format='%H %ct' -- PATH`, each a process of its own, as a ratio of medians;
//  (2) the store's size after 1,000 one-line edits of a 10 KiB file against what `git gc`
//      leaves for a copy of it;
//  (3) the peak memory of listing a file of 100 and of 1,000 versions (it should be flat),
//      with git log's beside it;
//  (4) recording a 1 MiB file against writing its /tmp backup, as a hint of what opening a
//      file will cost once both are done.
//
//   history_bench [--files F] [--versions V] [--rounds R]      defaults: 100, 1000, 5

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "history/store.h"
#include "process_run.h"
#include "safety/backup.h"

namespace {

using bench::median;
using bench::Run;

constexpr double LIST_TIME_GOAL = 1.0;
constexpr double SIZE_GOAL = 2.0;
const char* const BRANCH = "refs/heads/bench";

std::string tracked(int file) {
  char name[64];
  std::snprintf(name, sizeof name, "/home/ana/.config/app/file%03d.conf", file);
  return name;
}

// A configuration-like text of `lines` lines whose line `changed` carries `stamp`.
std::string config(int lines, int changed, long stamp, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < lines; ++i) {
    if (i == changed) {
      text += "edited = " + std::to_string(stamp) + "\n";
    } else {
      text += "key_" + std::to_string(i) + " = value " + std::to_string(random() % 100000) + "\n";
    }
  }
  return text;
}

// Apparent size of every file under `folder`, and the disk blocks they take, in bytes.
std::pair<std::uintmax_t, std::uintmax_t> folder_size(const std::string& folder) {
  std::uintmax_t bytes = 0;
  std::uintmax_t blocks = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) bytes += static_cast<std::uintmax_t>(info.st_size);
    blocks += static_cast<std::uintmax_t>(info.st_blocks) * 512;
  }
  return {bytes, blocks};
}

bool fail(const std::string& what) {
  std::fprintf(stderr, "history_bench: %s\n", what.c_str());
  return false;
}

// Records `versions` versions of each of `files` files, file after file in turns, as edits.
bool build(const std::string& store_path, int files, int versions) {
  history::Store store(store_path, BRANCH);
  const auto start = std::chrono::steady_clock::now();
  for (int v = 0; v < versions; ++v) {
    for (int f = 0; f < files; ++f) {
      const std::string content = config(30, v % 30, v, static_cast<unsigned>(f));
      auto outcome = store.record(tracked(f), content,
                                  v == 0 ? history::Event::added : history::Event::after_edit,
                                  1700000000 + static_cast<long>(v) * files + f);
      if (!outcome || *outcome != history::Outcome::recorded) {
        return fail("recording: " + (outcome ? std::string("unchanged") : outcome.message()));
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  built %d commits in %.1f s (%.2f ms a record)\n", files * versions, seconds,
              1000 * seconds / (files * versions));
  return true;
}

// The child side of (1) and (3): lists and prints one line per version, as git log does.
int list_versions(const std::string& store_path, const std::string& file) {
  history::Store store(store_path, BRANCH);
  std::string out;
  auto listed = store.for_each_version(file, [&](const history::Version& version) {
    out += version.commit;
    out += ' ';
    out += std::to_string(version.time);
    out += '\n';
    return true;
  });
  if (!listed) {
    std::fprintf(stderr, "%s\n", listed.message().c_str());
    return 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

struct Sides {
  Run ours;
  Run git;
};

Sides list_both(const std::string& self, const std::string& store_path, const std::string& file,
                const std::string& out_folder) {
  Sides sides;
  sides.ours = bench::spawn({self, "--list", store_path, file}, "", out_folder + "/ours.txt");
  sides.git = bench::spawn(
      {"git", "--git-dir=" + store_path, "log", "--format=%H %ct", "bench", "--", file.substr(1)},
      "", out_folder + "/git.txt");
  return sides;
}

bool same_listing(const std::string& out_folder) {
  auto ours = common::read_file(out_folder + "/ours.txt");
  auto git = common::read_file(out_folder + "/git.txt");
  return ours && git && *ours == *git && !ours->empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--list") == 0) return list_versions(argv[2], argv[3]);
  int files = 100;
  int versions = 1000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--files") files = value;
    if (option == "--versions") versions = value;
    if (option == "--rounds") rounds = value;
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  char pattern[] = "/tmp/history-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return fail("no temporary folder"), 1;
  const std::string work = pattern;
  bool ok = true;

  // (1) Listing against git log.
  {
    std::printf("(1) listing a file of %d versions in a store of %d commits\n", versions,
                files * versions);
    const std::string store = work + "/big.git";
    ok = build(store, files, versions) && ok;
    const std::string file = tracked(files / 2);
    std::vector<double> ours;
    std::vector<double> git;
    for (int round = 0; round < rounds && ok; ++round) {
      const Sides sides = list_both(self, store, file, work);
      if (!sides.ours.ok() || !sides.git.ok()) ok = fail("a listing failed");
      if (!same_listing(work)) ok = fail("the listings differ from git log's");
      ours.push_back(sides.ours.wall);
      git.push_back(sides.git.wall);
    }
    if (ok) {
      const double ratio = median(ours) / median(git);
      std::printf("  store %.3f s, git log %.3f s (medians of %d): ratio %.2f (goal <= %.1f) %s\n",
                  median(ours), median(git), rounds, ratio, LIST_TIME_GOAL,
                  ratio <= LIST_TIME_GOAL ? "met" : "NOT MET");
    }
    std::filesystem::remove_all(store);
  }

  // (2) Size after 1,000 one-line edits of a 10 KiB file.
  {
    std::printf("(2) store size after 1000 one-line edits of a 10 KiB file\n");
    const std::string store = work + "/edits.git";
    history::Store history(store, BRANCH);
    for (int edit = 0; edit <= 1000 && ok; ++edit) {
      // 10 KiB of settings, one line of which changes each time.
      const std::string content = config(400, edit % 400, edit, 7).substr(0, 10240);
      auto outcome = history.record("/home/ana/.config/app/big.conf", content,
                                    edit == 0 ? history::Event::added : history::Event::after_edit);
      if (!outcome) ok = fail(outcome.message());
    }
    const std::string copy = work + "/edits-gc.git";
    std::filesystem::copy(store, copy, std::filesystem::copy_options::recursive);
    const Run gc = bench::spawn({"git", "--git-dir=" + copy, "gc", "-q"}, "", "");
    if (!gc.ok()) ok = fail("git gc failed");
    if (ok) {
      const auto [ours_bytes, ours_disk] = folder_size(store);
      const auto [git_bytes, git_disk] = folder_size(copy);
      const auto [ours_objects, ours_objects_disk] = folder_size(store + "/objects");
      const auto [git_objects, git_objects_disk] = folder_size(copy + "/objects");
      const double ratio = static_cast<double>(ours_bytes) / static_cast<double>(git_bytes);
      std::printf(
          "  store %ju bytes (%ju on disk), after git gc %ju bytes (%ju on disk): "
          "ratio %.2f (goal <= %.1f) %s\n",
          ours_bytes, ours_disk, git_bytes, git_disk, ratio, SIZE_GOAL,
          ratio <= SIZE_GOAL ? "met" : "NOT MET");
      std::printf(
          "  objects alone: %ju bytes (%ju on disk) against %ju (%ju on disk): "
          "ratio %.2f, on disk %.2f\n",
          ours_objects, ours_objects_disk, git_objects, git_objects_disk,
          static_cast<double>(ours_objects) / static_cast<double>(git_objects),
          static_cast<double>(ours_objects_disk) / static_cast<double>(git_objects_disk));
    }
  }

  // (3) Memory of listing at 100 and at 1,000 versions.
  {
    std::printf("(3) peak memory of listing\n");
    for (const int count : {100, 1000}) {
      const std::string store = work + "/memory-" + std::to_string(count) + ".git";
      if (!build(store, 1, count)) {
        ok = false;
        break;
      }
      const Sides sides = list_both(self, store, tracked(0), work);
      if (!sides.ours.ok() || !sides.git.ok() || !same_listing(work)) {
        ok = fail("a listing failed");
        break;
      }
      std::printf("  %4d versions: store %ld KiB, git log %ld KiB\n", count, sides.ours.max_rss,
                  sides.git.max_rss);
    }
  }

  // (4) Recording a 1 MiB file against writing its /tmp backup.
  {
    std::printf("(4) recording a 1 MiB file against its /tmp backup\n");
    const std::string store = work + "/one.git";
    const std::string file = work + "/large.conf";
    history::Store history(store, BRANCH);
    std::vector<double> record_times;
    std::vector<double> backup_times;
    for (int round = 0; round < rounds && ok; ++round) {
      const std::string content = config(30000, round, round, 3).substr(0, 1 << 20);
      if (!common::replace_file(file, content)) ok = fail("cannot write " + file);
      auto start = std::chrono::steady_clock::now();
      if (!safety::save_backup(file, work)) ok = fail("backup failed");
      backup_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      auto outcome = history.record_from(file, fd.get(), history::Event::before_edit);
      if (!outcome) ok = fail(outcome.message());
      record_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (ok) {
      std::printf("  record %.1f ms, backup %.1f ms (medians of %d): ratio %.2f\n",
                  1000 * median(record_times), 1000 * median(backup_times), rounds,
                  median(record_times) / median(backup_times));
    }
  }

  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
