// What a long history costs the keys of the list, with a store of 100,000 commits (100 files
// x 1,000 versions) against an empty store, in one run, as ratios of medians:
// - a key moving the selection over file rows, to the next frame (the key handled, the rows
//   under the list described, the frame built): goal <= 1.2;
// - the start to the first frame (the configuration read, the frame built): goal <= 1.1.
// The large store is written with libgit2 straight into one pack, in the store's own message
// form; its commits share one tree, since nothing here reads a tree. The first look at a file
// row sums the branch up and keeps the sums in the store; it is timed on its own, and so is
// the first look of a window started after it.
//
//   description_bench [--commits N] [--rounds R]     defaults: 100000, 7

#include <git2.h>
#include <git2/sys/commit.h>
#include <git2/sys/mempack.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/stowly.h"
#include "common/files.h"
#include "common/keys.h"
#include "headless_ui.h"
#include "history/message.h"
#include "history/store.h"
#include "process_run.h"

namespace {

using bench::median;

constexpr double KEY_GOAL = 1.2;
constexpr double START_GOAL = 1.1;
constexpr int FILES = 100;
constexpr int LOOKS = 500;  // selection moves timed in a round

bool fail(const std::string& what) {
  std::fprintf(stderr, "description_bench: %s\n", what.c_str());
  return false;
}

bool check(int code, const char* what) {
  if (code == 0) return true;
  const git_error* error = git_error_last();
  return fail(std::string(what) + ": " + (error != nullptr ? error->message : "failed"));
}

// A home with two tracked files, and its store with no version in it.
std::string make_home(const std::string& home) {
  std::filesystem::create_directories(home + "/.config/stowly");
  std::filesystem::create_directories(home + "/tmp");
  std::string groups;
  for (const char* name : {"a.conf", "b.conf"}) {
    if (!common::replace_file(home + "/" + name, "key = value\n")) return {};
    groups += std::string(groups.empty() ? "" : ", ") + "\"" + home + "/" + name + "\"";
  }
  if (!common::replace_file(home + "/.config/stowly/config.json",
                            "{\"groups\": {\"ungrouped\": [" + groups + "]}}")) {
    return {};
  }
  const std::string store = home + "/history.git";
  git_repository* repo = nullptr;
  if (!check(git_repository_init(&repo, store.c_str(), 1), "creating a store")) return {};
  git_repository_free(repo);
  return store;
}

// `commits` versions of FILES files of `home`, the two tracked among them, in turns, on this
// machine's branch: written in memory and packed in one go, as a long history ends up.
bool fill(const std::string& store, const std::string& home, int commits) {
  git_odb* odb = nullptr;
  git_odb_backend* memory = nullptr;
  git_repository* raw = nullptr;
  if (!check(git_odb_new(&odb), "objects in memory") ||
      !check(git_mempack_new(&memory), "a memory pack") ||
      !check(git_odb_add_backend(odb, memory, 1), "adding the memory pack") ||
      !check(git_repository_wrap_odb(&raw, odb), "a repository in memory")) {
    return false;
  }
  git_odb_free(odb);
  const std::unique_ptr<git_repository, decltype(&git_repository_free)> repo(raw,
                                                                             git_repository_free);
  std::vector<git_oid> written(2);
  git_treebuilder* builder = nullptr;
  if (!check(git_blob_create_from_buffer(&written[1], repo.get(), "key = value\n", 12), "a blob") ||
      !check(git_treebuilder_new(&builder, repo.get(), nullptr), "a tree") ||
      !check(git_treebuilder_insert(nullptr, builder, "a.conf", &written[1], GIT_FILEMODE_BLOB),
             "a tree entry") ||
      !check(git_treebuilder_write(&written[0], builder), "writing the tree")) {
    return false;
  }
  git_treebuilder_free(builder);
  const git_oid tree = written[0];
  const std::string names[2] = {home + "/a.conf", home + "/b.conf"};
  for (int c = 0; c < commits; ++c) {
    history::Summary summary;
    summary.event = history::Event::after_edit;
    summary.path = c % FILES < 2 ? names[c % FILES]
                                 : home + "/.config/app" + std::to_string(c % FILES) + ".conf";
    summary.size = 12;
    summary.added = 1;
    summary.removed = 1;
    summary.home = home;
    git_signature* who = nullptr;
    if (!check(git_signature_new(&who, "ana", "ana@bench", 1700000000 + c, 0), "a signature")) {
      return false;
    }
    const git_oid* parent = c == 0 ? nullptr : &written.back();
    git_oid id{};
    const int code = git_commit_create_from_ids(&id, repo.get(), nullptr, who, who, nullptr,
                                                history::compose_message(summary).c_str(), &tree,
                                                c == 0 ? 0 : 1, &parent);
    git_signature_free(who);
    if (!check(code, "a commit")) return false;
    written.push_back(id);
  }
  git_packbuilder* pack = nullptr;
  if (!check(git_packbuilder_new(&pack, repo.get()), "a pack")) return false;
  for (const git_oid& id : written) {
    if (!check(git_packbuilder_insert(pack, &id, nullptr), "packing")) return false;
  }
  const std::string folder = store + "/objects/pack";
  const bool packed =
      check(git_packbuilder_write(pack, folder.c_str(), 0, nullptr, nullptr), "writing the pack");
  git_packbuilder_free(pack);
  git_repository* on_disk = nullptr;
  git_reference* ref = nullptr;
  if (!packed || !check(git_repository_open(&on_disk, store.c_str()), "opening the store") ||
      !check(git_reference_create(&ref, on_disk, history::host_branch().c_str(), &written.back(), 1,
                                  nullptr),
             "naming the tip")) {
    return false;
  }
  git_reference_free(ref);
  git_repository_free(on_disk);
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time from a key to the next frame, the selection moving between the two tracked
// files (rows 1 and 2, under the group's row) with j and k.
double look(app::Stowly& stowly, bench::HeadlessUi& ui) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < LOOKS; ++i) {
    stowly.handle_key(i % 2 == 0 ? 'j' : 'k', ui);
    stowly.describe_selection();
    stowly.draw(ui);
  }
  return seconds_since(start) / LOOKS;
}

// The time from the start to the first frame, as the program starts: its configuration
// read, the selection described and the frame built.
double start_up(const app::Places& places, bench::HeadlessUi& ui) {
  const auto start = std::chrono::steady_clock::now();
  app::Stowly stowly(places);
  stowly.describe_selection();
  stowly.draw(ui);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int commits = 100000;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--commits") == 0) commits = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  char pattern[] = "/tmp/description-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  git_libgit2_init();
  // The commits are written by nobody but this program: no need to look their parents up.
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 0);
  bool ok = true;
  const std::string full = work + "/full";
  const std::string empty = work + "/empty";
  const std::string full_store = make_home(full);
  const std::string empty_store = make_home(empty);
  if (full_store.empty() || empty_store.empty()) ok = fail("cannot make the homes");
  auto start = std::chrono::steady_clock::now();
  ok = ok && fill(full_store, full, commits);
  if (ok) std::printf("wrote %d commits in %.1f s\n", commits, seconds_since(start));

  if (ok) {
    bench::HeadlessUi ui(false);
    const app::Places full_places{full, full + "/tmp", full_store};
    const app::Places empty_places{empty, empty + "/tmp", empty_store};
    std::vector<double> full_starts;
    std::vector<double> empty_starts;
    for (int round = 0; round < rounds; ++round) {
      full_starts.push_back(start_up(full_places, ui));
      empty_starts.push_back(start_up(empty_places, ui));
    }
    const double start_ratio = median(full_starts) / median(empty_starts);
    std::printf(
        "start to the first frame: %.1f us with %d commits, %.1f us with none: ratio %.2f "
        "(goal <= %.1f) %s\n",
        1e6 * median(full_starts), commits, 1e6 * median(empty_starts), start_ratio, START_GOAL,
        start_ratio <= START_GOAL ? "met" : "NOT MET");
    app::Stowly with_history(full_places);
    app::Stowly without(empty_places);
    // Both on the first file row, so j and k move between the two file rows.
    with_history.select(1);
    without.select(1);
    start = std::chrono::steady_clock::now();
    with_history.describe_selection();
    const double first = seconds_since(start);
    // A window started after that one reads what it kept.
    app::Stowly next_window(full_places);
    next_window.select(1);
    start = std::chrono::steady_clock::now();
    next_window.describe_selection();
    const double next_first = seconds_since(start);
    const auto* facts = std::get_if<view::FileFacts>(&with_history.list().described.selected);
    const std::size_t expected = static_cast<std::size_t>(commits / FILES);
    if (facts == nullptr || facts->versions != expected) {
      ok = fail("the row says " + std::to_string(facts ? facts->versions : 0) + " versions, not " +
                std::to_string(expected));
    }
    std::vector<double> full_times;
    std::vector<double> empty_times;
    for (int round = 0; round < rounds && ok; ++round) {
      full_times.push_back(look(with_history, ui));
      empty_times.push_back(look(without, ui));
    }
    if (ok) {
      const double ratio = median(full_times) / median(empty_times);
      std::printf(
          "first look at a file row (summing the branch up) %.1f ms; in a window "
          "started after it %.2f ms\n",
          1000 * first, 1000 * next_first);
      std::printf(
          "a key to the next frame over file rows: %.1f us with %d commits, %.1f us with none "
          "(medians of %d): ratio %.2f (goal <= %.1f) %s\n",
          1e6 * median(full_times), commits, 1e6 * median(empty_times), rounds, ratio, KEY_GOAL,
          ratio <= KEY_GOAL ? "met" : "NOT MET");
    }
  }
  std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
