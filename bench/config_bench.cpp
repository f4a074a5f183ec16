// Loading and saving a configuration of 10,000 paths in 100 groups, side by side with
// Python's C-accelerated json module doing the same with the same file (indent=2).

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/config.h"
#include "common/files.h"

namespace {

struct Fixture {
  std::string home;
  store::ConfigPaths paths;
  store::SavedState state;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stowly-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    paths = store::config_paths_for(home);
    for (int g = 0; g < 100; ++g) {
      store::FileList& files = state.groups.get_or_add("group-" + std::to_string(g));
      for (int f = 0; f < 100; ++f) {
        files.push_back(home + "/.config/app-" + std::to_string(g) + "/settings-" + std::to_string(f) + ".conf");
      }
    }
    if (!store::save_data(paths, state).ok()) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(home); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Load_Stowly(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(store::load_data(fixture().paths));
}

void BM_Serialize_Stowly(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(store::config_text(fixture().state));
}

// The whole save: serialise, write a temporary file, fsync it, rename it over the old one.
void BM_Save_Stowly(benchmark::State& st) {
  for (auto _ : st) {
    if (!store::save_data(fixture().paths, fixture().state).ok()) st.SkipWithError("save failed");
  }
}

// Runs Python's json over the same file and reports its mean time per operation.
void python_json(benchmark::State& st, const char* operation) {
  const std::string script = std::string(R"(
import json, sys, time
path, op = sys.argv[1], sys.argv[2]
with open(path) as f: text = f.read()
data = json.loads(text)
n = 50
t = time.perf_counter()
for _ in range(n):
    if op == "load":
        with open(path) as f: json.load(f)
    elif op == "dumps":
        json.dumps(data, indent=2)
    else:
        with open(path + ".py", "w") as f: json.dump(data, f, indent=2)
print((time.perf_counter() - t) / n)
)");
  const std::string command = "/usr/bin/python3 -c '" + script + "' '" + fixture().paths.CONFIG_FILE + "' " + operation;
  for (auto _ : st) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 64> line{};
    const bool got = pipe && std::fgets(line.data(), line.size(), pipe);
    if (pipe) ::pclose(pipe);
    if (!got) {
      st.SkipWithError("python3 did not run");
      return;
    }
    st.SetIterationTime(std::strtod(line.data(), nullptr));
  }
}

void BM_Load_Python(benchmark::State& st) { python_json(st, "load"); }
void BM_Serialize_Python(benchmark::State& st) { python_json(st, "dumps"); }
void BM_Save_Python(benchmark::State& st) { python_json(st, "dump"); }

}  // namespace

BENCHMARK(BM_Load_Stowly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Python)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize_Stowly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize_Python)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Stowly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Python)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
