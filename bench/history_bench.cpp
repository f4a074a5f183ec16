// The history store side by side with git on the same repositories, in one run:
//  (1) listing the versions of a file with 1,000 versions in a store of 100,000 commits
//      (100 files x 1,000 versions) against `git log --format='%H %ct' -- PATH`, each a
//      process of its own, as a ratio of medians. Recording 100,000 versions one by one
//      would take most of an hour here, so this store is written by `git fast-import` in the
//      store's own shape (one path a commit, the store's messages and identities, one pack);
//      the listings of the store and of git log must agree line for line;
//  (2) the store's size after 1,000 one-line edits of a 10 KiB file, each followed by the
//      packing an edit leaves to its end, against what `git gc` leaves for a copy of it;
//  (3) the peak memory of listing a file of 100 and of 1,000 versions (it should be flat),
//      with git log's beside it;
//  (4) recording a 1 MiB file against writing its /tmp backup;
//  (5) opening a 1 MiB file through the application (backup, history, the editor started and
//      ended, config.json saved), with a do-nothing editor, against the same opening with
//      the setting "rollback" off (neither the backup nor the history);
//  (6) opening a 25 MB file whose every line changed since its last version, as (5), against
//      its /tmp backup alone, and against the opening as it was while a record counted the
//      lines it changed: the same opening plus that count, libgit2's line diff of the two
//      versions (git_patch_from_buffers, no context), run here on the same contents.
//
//   history_bench [--files F] [--versions V] [--rounds R] [--case N]
//                                                   defaults: 100, 1000, 5, every case

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/editing.h"
#include "app/stowly.h"
#include "common/files.h"
#include "common/keys.h"
#include "headless_ui.h"
#include "history/store.h"
#include "process_run.h"
#include "safety/backup.h"
#include "safety/editor.h"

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
  std::printf("  recorded %d versions in %.1f s (%.2f ms a record)\n", files * versions, seconds,
              1000 * seconds / (files * versions));
  return true;
}

// The same history as `build` gives, written by git fast-import in one pass.
bool import(const std::string& store_path, const std::string& work, int files, int versions) {
  const auto start = std::chrono::steady_clock::now();
  const std::string stream_path = work + "/import.stream";
  {
    std::string stream;
    std::FILE* out = std::fopen(stream_path.c_str(), "w");
    if (out == nullptr) return fail("cannot write " + stream_path);
    for (int v = 0; v < versions; ++v) {
      for (int f = 0; f < files; ++f) {
        const std::string content = config(30, v % 30, v, static_cast<unsigned>(f));
        history::Summary summary;
        summary.event = v == 0 ? history::Event::added : history::Event::after_edit;
        summary.path = tracked(f);
        summary.size = content.size();
        // Each edit moves the edited line: two lines out, two in.
        summary.added = v == 0 ? history::count_lines(content) : 2;
        summary.removed = v == 0 ? 0 : 2;
        const std::string message = history::compose_message(summary);
        const long time = 1700000000 + static_cast<long>(v) * files + f;
        stream = "commit " + std::string(BRANCH) + "\n";
        stream += "author ana <ana@bench> " + std::to_string(time) + " +0000\n";
        stream += "committer ana <ana@bench> " + std::to_string(time) + " +0000\n";
        stream += "data " + std::to_string(message.size()) + "\n" + message;
        stream += "M 100644 inline " + summary.path.substr(1) + "\n";
        stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
        std::fwrite(stream.data(), 1, stream.size(), out);
      }
    }
    std::fclose(out);
  }
  if (!bench::spawn({"git", "init", "-q", "--bare", store_path}, "", "").ok() ||
      !bench::spawn({"git", "--git-dir=" + store_path, "symbolic-ref", "HEAD", BRANCH}, "", "")
           .ok() ||
      !bench::spawn({"git", "--git-dir=" + store_path, "fast-import", "--quiet"}, stream_path, "")
           .ok()) {
    return fail("git fast-import failed");
  }
  std::filesystem::remove(stream_path);
  ::chmod(store_path.c_str(), 0700);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  imported %d commits in %.1f s\n", files * versions, seconds);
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

// Runs a command from this freshly started, small process and writes the command's peak
// memory (KiB) to a file: a child forked from the large benchmark process would be counted
// from that process's size.
int run_for_peak(int argc, char** argv) {
  const std::vector<std::string> command(argv + 4, argv + argc);
  const Run run = bench::spawn(command, "", argv[3]);
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%ld\n", run.max_rss);
  std::fclose(out);
  return run.exit_status;
}

long peak_of(const std::string& self, const std::string& work,
             const std::vector<std::string>& command) {
  std::vector<std::string> args = {self, "--peak", work + "/peak.txt", work + "/peak-out.txt"};
  args.insert(args.end(), command.begin(), command.end());
  if (!bench::spawn(args, "", "").ok()) return -1;
  auto text = common::read_file(work + "/peak.txt");
  return text ? std::atol(text->c_str()) : -1;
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
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::strcmp(argv[1], "--list") == 0) return list_versions(argv[2], argv[3]);
  if (argc > 4 && std::strcmp(argv[1], "--peak") == 0) return run_for_peak(argc, argv);
  int files = 100;
  int versions = 1000;
  int rounds = 5;
  int only = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--files") files = value;
    if (option == "--versions") versions = value;
    if (option == "--rounds") rounds = value;
    if (option == "--case") only = value;
  }
  const auto runs = [only](int number) { return only == 0 || only == number; };
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  char pattern[] = "/tmp/history-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return fail("no temporary folder"), 1;
  const std::string work = pattern;
  bool ok = true;

  // (1) Listing against git log.
  if (runs(1)) {
    std::printf("(1) listing a file of %d versions in a store of %d commits\n", versions,
                files * versions);
    const std::string store = work + "/big.git";
    ok = import(store, work, files, versions) && ok;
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
  if (runs(2)) {
    std::printf("(2) store size after 1000 one-line edits of a 10 KiB file\n");
    const std::string store = work + "/edits.git";
    history::Store history(store, BRANCH);
    std::vector<double> packing;
    for (int edit = 0; edit <= 1000 && ok; ++edit) {
      // 10 KiB of settings, one line of which changes each time.
      const std::string content = config(400, edit % 400, edit, 7).substr(0, 10240);
      auto outcome = history.record("/home/ana/.config/app/big.conf", content,
                                    edit == 0 ? history::Event::added : history::Event::after_edit);
      if (!outcome) ok = fail(outcome.message());
      // As after each edit in the program.
      const auto start = std::chrono::steady_clock::now();
      if (const common::Status packed = history.pack(false); !packed) ok = fail(packed.message());
      packing.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (ok) {
      std::printf("  packing after an edit: %.1f ms at the median, %.1f ms at the longest\n",
                  1000 * median(packing), 1000 * *std::max_element(packing.begin(), packing.end()));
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
  if (runs(3)) {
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
      const long ours = peak_of(self, work, {self, "--list", store, tracked(0)});
      const long git = peak_of(self, work,
                               {"git", "--git-dir=" + store, "log", "--format=%H %ct", "bench",
                                "--", tracked(0).substr(1)});
      std::printf(
          "  %4d versions: store %ld KiB, git log %ld KiB (listing %.3f s, git log %.3f s)\n",
          count, ours, git, sides.ours.wall, sides.git.wall);
    }
  }

  // (4) Recording a 1 MiB file against writing its /tmp backup.
  if (runs(4)) {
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

  // (5) Opening a 1 MiB file with the safety net and without it.
  if (runs(5)) {
    std::printf(
        "(5) opening a 1 MiB file: with the backup and the history, and with rollback off\n");
    ::setenv("EDITOR", "/bin/true", 1);
    const auto opening = [&](bool safety_net) {
      const std::string home = work + (safety_net ? "/home-on" : "/home-off");
      std::filesystem::create_directories(home + "/.config/stowly");
      const std::string file = home + "/large.conf";
      if (!common::replace_file(file, "{}")) ok = fail("cannot write " + file);
      const std::string settings = safety_net ? "" : ", \"settings\": {\"rollback\": false}";
      if (!common::replace_file(
              home + "/.config/stowly/config.json",
              "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}" + settings + "}")) {
        ok = fail("cannot write config.json");
      }
      std::filesystem::create_directories(home + "/tmp");
      app::Stowly stowly(app::Places{home, home + "/tmp", home + "/history.git"});
      bench::HeadlessUi ui(false);
      std::vector<double> times;
      for (int round = 0; round < rounds && ok; ++round) {
        if (!common::replace_file(file, config(30000, round, round, 3).substr(0, 1 << 20))) {
          ok = fail("cannot write " + file);
        }
        const auto start = std::chrono::steady_clock::now();
        const app::Reply reply = app::open_file(stowly, file, ui);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!reply.message.empty()) ok = fail(reply.message);
      }
      return times.empty() ? 0.0 : median(times);
    };
    const double with_net = opening(true);
    const double without = opening(false);
    if (ok) {
      std::printf("  with %.1f ms, rollback off %.1f ms (medians of %d): ratio %.2f\n",
                  1000 * with_net, 1000 * without, rounds, with_net / without);
    }
  }

  // (6) Opening a 25 MB file whose every line changed.
  if (runs(6)) {
    std::printf(
        "(6) opening a 25 MB file whose every line changed: now, its backup alone, and as it "
        "was with the record's line count\n");
    ::setenv("EDITOR", "/bin/true", 1);
    const std::string home = work + "/home-25";
    std::filesystem::create_directories(home + "/.config/stowly");
    std::filesystem::create_directories(home + "/tmp");
    std::filesystem::create_directories(home + "/tmp-alone");
    const std::string file = home + "/large.conf";
    if (!common::replace_file(home + "/.config/stowly/config.json",
                              "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}}")) {
      ok = fail("cannot write config.json");
    }
    // 25 MB of settings, each line of which differs from the same line of the round before:
    // edited in place on even rounds, and moved on odd ones, where the round before is read
    // backwards (a file reversed outside, a diff's hardest case).
    const auto content = [](int round) {
      std::vector<std::string> lines;
      for (std::size_t size = 0; size < 25000000;) {
        const long line = static_cast<long>(lines.size());
        lines.push_back("key_" + std::to_string(line) + " = value " +
                        std::to_string((line * 7919 + (round / 2) * 104729) % 1000003) + " r" +
                        std::to_string(round / 2) + "\n");
        size += lines.back().size();
      }
      if (round % 2 == 1) std::reverse(lines.begin(), lines.end());
      std::string text;
      text.reserve(26 << 20);
      for (const std::string& line : lines) text += line;
      return text;
    };
    app::Stowly stowly(app::Places{home, home + "/tmp", home + "/history.git"});
    bench::HeadlessUi ui(false);
    std::string previous = content(0);
    if (!common::replace_file(file, previous)) ok = fail("cannot write " + file);
    if (ok && !app::open_file(stowly, file, ui).message.empty())
      ok = fail("the first opening failed");
    std::vector<double> now_times;
    std::vector<double> backup_times;
    std::vector<double> count_times;
    const int large_rounds = std::min(rounds, 3);
    for (int round = 1; round <= large_rounds && ok; ++round) {
      const std::string current = content(round);
      if (!common::replace_file(file, current)) ok = fail("cannot write " + file);
      auto start = std::chrono::steady_clock::now();
      if (!safety::save_backup(file, home + "/tmp-alone")) ok = fail("backup failed");
      backup_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      const app::Reply reply = app::open_file(stowly, file, ui);
      now_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!reply.message.empty()) ok = fail(reply.message);
      // What the record used to add before the editor: libgit2's count of changed lines.
      start = std::chrono::steady_clock::now();
      git_diff_options options = GIT_DIFF_OPTIONS_INIT;
      options.flags = GIT_DIFF_FORCE_TEXT;
      options.context_lines = 0;
      git_patch* patch = nullptr;
      std::size_t added = 0;
      std::size_t removed = 0;
      if (::git_patch_from_buffers(&patch, previous.data(), previous.size(), nullptr,
                                   current.data(), current.size(), nullptr, &options) != 0 ||
          ::git_patch_line_stats(nullptr, &added, &removed, patch) != 0) {
        ok = fail("libgit2's line count failed");
      }
      ::git_patch_free(patch);
      count_times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      previous = current;
      std::printf("  round %d (%s): opening %.2f s, backup alone %.2f s, line count %.2f s\n",
                  round, round % 2 == 1 ? "every line moved" : "every line edited",
                  now_times.back(), backup_times.back(), count_times.back());
    }
    if (ok) {
      const double now = median(now_times);
      const double before = now + median(count_times);
      std::printf(
          "  opening now %.2f s, its backup alone %.2f s, as it was %.2f s (medians of %d)\n"
          "  as it was / now: ratio %.1f; now / backup alone: ratio %.2f\n",
          now, median(backup_times), before, large_rounds, before / now,
          now / median(backup_times));
    }
  }

  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
