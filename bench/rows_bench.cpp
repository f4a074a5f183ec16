// Building the list's rows for 1,000 real files in 10 groups, side by side with a bare loop
// that does only the work no implementation can skip: for "name", lower-case and sort each
// group's base names; for "date" and "size", stat every file once and sort by the key. Also
// one frame of the main screen at 200 x 60 with real status reads, and the first frame (rows
// sorted by date, then the frame) at 100 files against 1,000.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "store/groups.h"
#include "view/description.h"
#include "view/main_screen.h"
#include "view/rows.h"

namespace {

constexpr int GROUPS = 10;
constexpr int FILES_PER_GROUP = 100;

// Real files under a fresh folder in /tmp, removed at the end of the run.
class Tree {
 public:
  Tree() {
    std::string pattern = "/tmp/stowly-rows-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::mt19937 random(42);
    std::vector<std::string> all;
    for (int g = 0; g < GROUPS; ++g) {
      const std::string folder = root_ + "/app" + std::to_string(g);
      std::filesystem::create_directory(folder);
      for (int f = 0; f < FILES_PER_GROUP; ++f) {
        // Mixed case, so lower-casing changes something and the order is not the stored one.
        const std::string name = std::string(f % 3 == 0 ? "Settings" : "config") + "-" +
                                 std::to_string(random() % 100000) + ".conf";
        const std::string path = folder + "/" + name;
        std::ofstream(path) << std::string(random() % 2048, 'x');
        const struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(1'600'000'000 + random() % 100'000'000),
             static_cast<long>(random() % 1'000'000'000)}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        all.push_back(path);
      }
    }
    std::shuffle(all.begin(), all.end(), random);
    for (std::size_t i = 0; i < all.size(); ++i) {
      groups_.get_or_add("group" + std::to_string(i % GROUPS)).push_back(all[i]);
    }
  }
  ~Tree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  bool ok() const { return !root_.empty(); }
  const store::Groups& groups() const { return groups_; }

 private:
  std::string root_;
  store::Groups groups_;
};

Tree* tree = nullptr;

void build_rows(benchmark::State& state, const char* mode) {
  const std::set<std::string> collapsed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        view::build_rows(tree->groups(), collapsed, "", view::sorting(mode, "asc")));
  }
  state.SetItemsProcessed(state.iterations() * GROUPS * FILES_PER_GROUP);
}

void bare_name(benchmark::State& state) {
  for (auto _ : state) {
    for (const store::Group& group : tree->groups()) {
      std::vector<std::string> names;
      names.reserve(group.files.size());
      for (const std::string_view path : group.files) {
        names.push_back(common::to_lower(common::base_name(path)));
      }
      std::sort(names.begin(), names.end());
      benchmark::DoNotOptimize(names.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * GROUPS * FILES_PER_GROUP);
}

// The same without common::base_name, taking the text after the last slash: what a base
// name costs at the least.
void bare_name_last_slash(benchmark::State& state) {
  for (auto _ : state) {
    for (const store::Group& group : tree->groups()) {
      std::vector<std::string> names;
      names.reserve(group.files.size());
      for (const std::string_view path : group.files) {
        names.push_back(common::to_lower(path.substr(path.rfind('/') + 1)));
      }
      std::sort(names.begin(), names.end());
      benchmark::DoNotOptimize(names.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * GROUPS * FILES_PER_GROUP);
}

template <class Key, class KeyOf>
void bare_stat(benchmark::State& state, KeyOf key_of) {
  for (auto _ : state) {
    for (const store::Group& group : tree->groups()) {
      std::vector<Key> keys;
      keys.reserve(group.files.size());
      for (const std::string_view path : group.files) {
        struct stat st {};
        keys.push_back(::stat(std::string(path).c_str(), &st) == 0 ? key_of(st) : Key{});
      }
      std::sort(keys.begin(), keys.end());
      benchmark::DoNotOptimize(keys.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * GROUPS * FILES_PER_GROUP);
}

void bare_date(benchmark::State& state) {
  bare_stat<std::pair<long long, long>>(state, [](const struct stat& st) {
    return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  });
}

void bare_size(benchmark::State& state) {
  bare_stat<std::uint64_t>(
      state, [](const struct stat& st) { return static_cast<std::uint64_t>(st.st_size); });
}

void main_screen_frame(benchmark::State& state) {
  store::SavedState saved;
  saved.groups = tree->groups();
  saved.last_opened = tree->groups().begin()->files.front();
  view::ListState list;
  list.flat_view = view::build_rows(saved.groups, saved.collapsed_groups, "", view::Sorting{});
  list.selected = 3;
  list.page = 1;
  list.config_dir = "/home/user/.config";
  for (auto _ : state) {
    benchmark::DoNotOptimize(view::main_screen_frame(saved, list, 60, 200, view::file_row_info));
  }
}

// What a frame cannot avoid for each visible file row: two status reads (time and size,
// existence) and turning the time into local time text.
void bare_frame(benchmark::State& state) {
  const std::set<std::string> collapsed;
  view::Rows rows = view::build_rows(tree->groups(), collapsed, "", view::Sorting{});
  for (auto _ : state) {
    for (std::size_t i = 10; i < 20; ++i) {
      if (!rows[i].is_file()) continue;
      const std::string path(rows[i].path);
      struct stat st {};
      benchmark::DoNotOptimize(::stat(std::string(path).c_str(), &st));
      std::tm local{};
      localtime_r(&st.st_mtim.tv_sec, &local);
      char text[64];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
      benchmark::DoNotOptimize(text);
      benchmark::DoNotOptimize(::stat(std::string(path).c_str(), &st));
    }
  }
}

// The first frame as the program makes it: the rows of the first `files` files sorted by date,
// a status read each, and one 200 x 60 frame of them.
void first_frame(benchmark::State& state) {
  store::SavedState saved;
  auto left = static_cast<std::size_t>(state.range(0));
  for (const store::Group& group : tree->groups()) {
    for (const std::string& path : group.files) {
      if (left == 0) break;
      saved.groups.get_or_add(group.name).push_back(path);
      --left;
    }
  }
  view::ListState list;
  list.config_dir = "/home/user/.config";
  for (auto _ : state) {
    list.flat_view =
        view::build_rows(saved.groups, saved.collapsed_groups, "", view::sorting("date", "asc"));
    benchmark::DoNotOptimize(view::main_screen_frame(saved, list, 60, 200, view::file_row_info));
  }
}

}  // namespace

BENCHMARK(first_frame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(build_rows, name, "name")->Unit(benchmark::kMillisecond);
BENCHMARK(bare_name)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_name_last_slash)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build_rows, date, "date")->Unit(benchmark::kMillisecond);
BENCHMARK(bare_date)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build_rows, size, "size")->Unit(benchmark::kMillisecond);
BENCHMARK(bare_size)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(build_rows, stored, "stored")->Unit(benchmark::kMillisecond);
BENCHMARK(main_screen_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_frame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  Tree files;
  if (!files.ok()) return 1;
  tree = &files;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
