// The file picker against the least any folder browser must do, measured in the same run:
// listing a folder of 10,000 entries next to a bare readdir + stat loop over it, and one
// 200x60 frame next to stat-ing only the rows that frame shows.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/file_picker.h"

namespace {

constexpr int ENTRIES = 10000;
constexpr int FRAME_ROWS = 60;
constexpr int FRAME_COLS = 200;

std::string& bench_folder() {
  static std::string folder;
  return folder;
}

// Six in ten plain files, two in ten folders, one in ten links to folders, one in ten
// broken links; mixed case, and one name in ten not ASCII, so lower-casing does real work.
void make_folder() {
  std::string name = "/tmp/stowly-picker-bench-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  bench_folder() = name;
  for (int i = 0; i < ENTRIES; ++i) {
    std::string entry = (i % 3 == 0 ? "Entry_" : "entry_") + std::to_string((i * 7919) % ENTRIES);
    if (i % 10 == 3) entry = "\xC3\x89t\xC3\xA9_" + entry;
    const std::string path = name + "/" + entry;
    switch (i % 10) {
      case 0:
      case 1:
        std::filesystem::create_directory(path);
        break;
      case 2:
        std::filesystem::create_directory_symlink(name + "/" + "entry_0", path);
        break;
      case 9:
        std::filesystem::create_symlink(name + "/missing_" + std::to_string(i), path);
        break;
      default:
        std::ofstream(path) << "x\n";
    }
  }
}

void BM_BareReaddirStat(benchmark::State& state) {
  const std::string& folder = bench_folder();
  for (auto _ : state) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      const std::string path = folder + "/" + name;
      const bool folder_kind = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      benchmark::DoNotOptimize(folder_kind);
      names.push_back(name);
    }
    benchmark::DoNotOptimize(names);
  }
  state.counters["entries"] = ENTRIES;
}
BENCHMARK(BM_BareReaddirStat)->Unit(benchmark::kMillisecond);

void BM_LoadEntries(benchmark::State& state) {
  for (auto _ : state) {
    dialogs::FilePicker picker(bench_folder());
    picker.load_entries();
    benchmark::DoNotOptimize(picker.entries);
    if (picker.entries.size() != ENTRIES + 1) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(BM_LoadEntries)->Unit(benchmark::kMillisecond);

// The visible rows' folder tests alone: what a frame cannot do without.
void BM_BareStatVisibleRows(benchmark::State& state) {
  dialogs::FilePicker picker(bench_folder());
  picker.load_entries();
  for (auto _ : state) {
    for (int k = 1; k < FRAME_ROWS - 5; ++k) {
      struct stat info {};
      const bool folder_kind =
          stat(picker.entries[static_cast<std::size_t>(k)].c_str(), &info) == 0 &&
          S_ISDIR(info.st_mode);
      benchmark::DoNotOptimize(folder_kind);
    }
  }
}
BENCHMARK(BM_BareStatVisibleRows)->Unit(benchmark::kMicrosecond);

void BM_Frame200x60(benchmark::State& state) {
  dialogs::FilePicker picker(bench_folder());
  picker.load_entries();
  for (auto _ : state) {
    view::Frame frame = picker.frame(FRAME_ROWS, FRAME_COLS);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_Frame200x60)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  make_folder();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(bench_folder(), ignored);
  return 0;
}
