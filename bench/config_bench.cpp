// Loading, serialising and saving configurations of three shapes, side by side with Python's
// C-accelerated json module doing the same with the same file in the same run: 10,000 paths in
// 100 groups, 40,000 groups of three paths, and 100,000 paths in 1,000 groups. The ratios
// (ours / Python's) are printed at the end.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "store/config.h"

namespace {

struct Shape {
  const char* label;
  int groups;
  int files_per_group;
};

constexpr Shape kShapes[] = {
    {"10k_paths_in_100_groups", 100, 100},
    {"40k_groups_of_3_paths", 40'000, 3},
    {"100k_paths_in_1000_groups", 1'000, 100},
};

struct Fixture {
  std::string home;
  store::ConfigPaths paths;
  store::SavedState state;

  explicit Fixture(const Shape& shape) {
    std::string pattern = (std::filesystem::temp_directory_path() / "stowly-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    paths = store::config_paths_for(home);
    for (int g = 0; g < shape.groups; ++g) {
      store::FileList& files = state.groups.get_or_add("group-" + std::to_string(g));
      for (int f = 0; f < shape.files_per_group; ++f) {
        files.push_back(home + "/.config/app-" + std::to_string(g) + "/settings-" +
                        std::to_string(f) + ".conf");
      }
    }
    if (!store::save_data(paths, state).ok()) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(home); }
};

// Made on first use, so that a filter that skips a shape does not pay for building it.
Fixture& fixture(std::size_t shape) {
  static std::unique_ptr<Fixture> made[std::size(kShapes)];
  if (!made[shape]) made[shape] = std::make_unique<Fixture>(kShapes[shape]);
  return *made[shape];
}

// Python times its own loop: at least three rounds and at least a second, and prints the mean.
// "save" does what save_data does: the written form, a temporary file beside the target,
// fsync, rename.
const char kPythonScript[] = R"(
import json, os, sys, time
path, op = sys.argv[1], sys.argv[2]
with open(path) as f: data = json.load(f)
def save():
    text = json.dumps(data, indent=2, ensure_ascii=True)
    with open(path + ".py.tmp", "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(path + ".py.tmp", path + ".py")
def load():
    with open(path) as f: json.load(f)
def dumps():
    json.dumps(data, indent=2, ensure_ascii=True)
run = {"load": load, "dumps": dumps, "save": save}[op]
n, start = 0, time.perf_counter()
while n < 3 or time.perf_counter() - start < 1.0:
    run()
    n += 1
print((time.perf_counter() - start) / n)
)";

void python_json(benchmark::State& st, std::size_t shape, const char* operation) {
  const std::string command = "/usr/bin/python3 -c '" + std::string(kPythonScript) + "' '" +
                              fixture(shape).paths.config_file + "' " + operation;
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

void register_shape(std::size_t shape) {
  const std::string label = kShapes[shape].label;
  const auto ours = [&](const char* operation, auto body) {
    benchmark::RegisterBenchmark((std::string(operation) + "/" + label + "/stowly").c_str(),
                                 [shape, body](benchmark::State& st) { body(st, fixture(shape)); })
        ->Unit(benchmark::kMillisecond);
  };
  const auto python = [&](const char* operation, const char* python_op) {
    benchmark::RegisterBenchmark(
        (std::string(operation) + "/" + label + "/python").c_str(),
        [shape, python_op](benchmark::State& st) { python_json(st, shape, python_op); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  };
  ours("load", [](benchmark::State& st, Fixture& f) {
    for (auto _ : st) benchmark::DoNotOptimize(store::load_data(f.paths));
  });
  python("load", "load");
  ours("serialise", [](benchmark::State& st, Fixture& f) {
    for (auto _ : st) benchmark::DoNotOptimize(store::config_text(f.state));
  });
  python("serialise", "dumps");
  // The whole save: serialise, write a temporary file, fsync it, rename it over the old one.
  ours("save", [](benchmark::State& st, Fixture& f) {
    for (auto _ : st) {
      if (!store::save_data(f.paths, f.state).ok()) st.SkipWithError("save failed");
    }
  });
  python("save", "save");
}

// The console output, plus each run's seconds per operation kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds_[run.run_name.function_name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void print_ratios() const {
    std::printf("\nratio = stowly / python (same file, same run)\n");
    for (const auto& [name, ours] : seconds_) {
      const std::string suffix = "/stowly";
      if (name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const std::string stem = name.substr(0, name.size() - suffix.size());
      const auto python = seconds_.find(stem + "/python");
      if (python == seconds_.end()) continue;
      std::printf("%-42s stowly %9.2f ms  python %9.2f ms  ratio %5.2f\n", stem.c_str(), ours * 1e3,
                  python->second * 1e3, ours / python->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t shape = 0; shape < std::size(kShapes); ++shape) register_shape(shape);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
