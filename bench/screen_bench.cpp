// The main screen's costs, each side by side in one run with what any program must pay:
// - start-up to the first complete 80 x 24 frame for lists of several shapes, against a bare
//   ncurses program that draws one frame, built by this run and started in a pseudo-terminal
//   the same way (the ratio of medians);
// - `stowly --version` against a C++ program that prints one line, built the same way;
// - the first frame of 100,000 files sorted by date against `ls -lt` of the same files;
// - with STOWLY_BENCH_BASELINE, the first frame of 100,000 files against an earlier build;
// - the peak memory at the first frame for 10,000 and 100,000 files, over the bare program's;
// - one full frame at 200 x 60 (`draw`, with its status reads and the terminal output);
// - the CPU the program uses, and the bytes it sends the terminal, while it sits idle on the
//   main screen for 10 s.
// Every tracked file is real, on disk, with its own size and modification time.
//
// Beside each start-up row stands its floor: the same bare program made to pay what stowly
// pays before it reads a byte of its configuration (its libraries, linked as it links them,
// the user's locale, the check that the terminal can address the cursor). What a row costs
// over its floor is stowly's own work; what the floor costs over the bare program is the
// price of those libraries (docs/packaging.md, Dependencies), the locale and the check.

#include <benchmark/benchmark.h>
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/curses_ui.h"
#include "app/stowly.h"
#include "process_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FOLDERS = 1000;
constexpr int FILES_PER_FOLDER = 100;
constexpr const char* FOOTER_MARK = "page 1/";
constexpr int STARTUP_RUNS = 41;
constexpr int VERSION_RUNS = 41;

// The bare programs, compiled by this run with the system compiler.
constexpr const char* BARE_CURSES_SOURCE = R"(#include <clocale>
#include <curses.h>
#include <term.h>
// The floor for start-up: initialise the terminal, draw a frame of text, wait. Built with
// STOWLY_FLOOR, it first does what stowly does before its configuration: the locale's
// characters and messages, and the terminal check that refuses a terminal it cannot drive.
int main() {
#ifdef STOWLY_FLOOR
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  int error = 0;
  if (setupterm(nullptr, 1, &error) != OK) return 1;
  const char* cup = tigetstr("cup");
  const char* clear = tigetstr("clear");
  const bool usable = cup != nullptr && cup != (char*)-1 && clear != nullptr && clear != (char*)-1;
  del_curterm(cur_term);
  cur_term = nullptr;
  if (!usable) return 1;
#endif
  initscr();
  noecho();
  cbreak();
  keypad(stdscr, TRUE);
  curs_set(0);
  for (int row = 0; row < LINES - 1; ++row) mvaddstr(row, 1, "minimal frame line");
  mvaddstr(LINES - 1, 1, "page 1/1");
  refresh();
  timeout(100);
  while (getch() != 'q') {
  }
  endwin();
  return 0;
}
)";

constexpr const char* PRINT_LINE_SOURCE = R"(#include <cstdio>
int main() {
  std::puts("stowly 0.0.0");
  return 0;
}
)";

// Linked as stowly is: every library it links, kept even where unused, and every symbol
// bound at start (full RELRO).
constexpr const char* STOWLY_LINK =
    "-Wl,--no-as-needed -lncursesw -lz -lgit2 -lyaml -ltomlplusplus -Wl,-z,relro,-z,now";

// The program measured: this build's, or another build's named by STOWLY_BENCH_PROGRAM, so
// that two builds can be compared under the same load.
std::string program() {
  const char* other = std::getenv("STOWLY_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? other : STOWLY_PROGRAM;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// 100,000 real files in 1,000 folders, with sizes and modification times that differ, and
// one home folder per list shape. All removed at the end.
class Fixture {
 public:
  Fixture() {
    std::string pattern = "/tmp/stowly-screen-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (int d = 0; d < FOLDERS; ++d) {
      const std::string folder = folder_path(d);
      fs::create_directories(folder);
      for (int f = 0; f < FILES_PER_FOLDER; ++f) {
        const std::string path = file_path(d, f);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        const std::string content(static_cast<std::size_t>((d * 31 + f * 13) % 4096), 'x');
        if (::write(fd, content.data(), content.size()) < 0) std::abort();
        const int n = d * FILES_PER_FOLDER + f;
        const struct timespec times[2] = {
            {0, UTIME_OMIT},
            {1'600'000'000 + (n * 7'919L) % 90'000'000L, (n * 104'729L) % 1'000'000'000L}};
        ::futimens(fd, times);
        ::close(fd);
      }
    }
    // Written out before anything is measured: the kernel writes new files back about half
    // a minute after they are made, which would fall in the middle of some rows alone.
    ::sync();
  }
  ~Fixture() { fs::remove_all(root_); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  std::string folder_path(int d) const { return root_ + "/files/app" + std::to_string(d); }
  // Names out of order, so that sorting by name has work to do.
  std::string file_path(int d, int f) const {
    return folder_path(d) + "/file" + std::to_string(f * 7919 % 1000) + ".conf";
  }
  std::string file_path(int n) const {
    return file_path(n / FILES_PER_FOLDER, n % FILES_PER_FOLDER);
  }

  // A home folder whose config.json tracks the first `files` files in groups of
  // `per_group`, with the given sort mode.
  std::string home(const std::string& name, int files, int per_group,
                   const std::string& sort_mode = "name") const {
    const std::string home = root_ + "/" + name;
    fs::create_directories(home + "/.config/stowly");
    std::string config = "{\"groups\": {";
    for (int n = 0; n < files; ++n) {
      if (n % per_group == 0) {
        if (n > 0) config += "], ";
        char group[32];
        std::snprintf(group, sizeof group, "\"group%06d\": [", n / per_group);
        config += group;
      } else {
        config += ", ";
      }
      config += "\"" + file_path(n) + "\"";
    }
    config += "]}, \"sort_mode\": \"" + sort_mode + "\"}";
    write_file(home + "/.config/stowly/config.json", config);
    return home;
  }

  // Compiles `source` into a program beside the files; empty when the compiler fails.
  std::string build(const std::string& name, const char* source, const std::string& libs) const {
    const std::string source_path = root_ + "/" + name + ".cpp";
    const std::string program = root_ + "/" + name;
    write_file(source_path, source);
    const std::string command =
        "c++ -O2 -o '" + program + "' '" + source_path + "' " + libs + " 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return program;
  }

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

struct Child {
  pid_t pid = -1;
  int master = -1;
};

Child start_in_pty(const std::vector<std::string>& args, const std::string& home) {
  Child child;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  child.pid = ::forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// Reads the child's output until `mark` has appeared; false on timeout or end of output.
bool read_until(int master, const std::string& mark, int timeout_ms) {
  std::string seen;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[65536];
  while (Clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find(mark) != std::string::npos) return true;
    if (seen.size() > mark.size()) seen.erase(0, seen.size() - mark.size());
  }
  return false;
}

// Drains the output for `ms` milliseconds, so the child never blocks on a full terminal;
// gives how many bytes it sent meanwhile.
std::size_t drain_for(int master, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  char buffer[65536];
  std::size_t total = 0;
  while (Clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 20) <= 0) continue;
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void stop(Child& child) {
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  ::close(child.master);
}

// A field of /proc/PID/status in KiB ("VmHWM" is the peak resident size so far).
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// User plus system CPU seconds of a running process, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t at = content.rfind(')');
  // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string> fields;
  std::size_t start = at + 2;
  while (start < content.size()) {
    const std::size_t space = content.find(' ', start);
    fields.push_back(content.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

struct FirstFrame {
  double ms = -1;      // from the fork to the footer of the first frame
  long peak_kib = -1;  // peak resident size when the first frame is out
};

FirstFrame first_frame(const std::vector<std::string>& args, const std::string& home) {
  const auto begin = Clock::now();
  Child child = start_in_pty(args, home);
  const bool drawn = read_until(child.master, FOOTER_MARK, 20000);
  const auto end = Clock::now();
  FirstFrame frame;
  if (drawn) {
    frame.ms = std::chrono::duration<double, std::milli>(end - begin).count();
    frame.peak_kib = status_kib(child.pid, "VmHWM");
  }
  stop(child);
  return frame;
}

struct Side {
  std::vector<double> ms;
  long peak_kib = 0;
  double median() const { return bench::median(ms); }
};

// Every side started in turn, so drift hits them alike.
std::vector<Side> interleave(int runs, const std::vector<std::function<FirstFrame()>>& measures) {
  std::vector<Side> sides(measures.size());
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < measures.size(); ++i) {
      const FirstFrame frame = measures[i]();
      if (frame.ms < 0) {
        std::printf("no first frame: the benchmark cannot go on\n");
        std::exit(1);
      }
      sides[i].ms.push_back(frame.ms);
      sides[i].peak_kib = std::max(sides[i].peak_kib, frame.peak_kib);
    }
  }
  return sides;
}

void print_row(const char* what, double ours, double theirs, double goal) {
  const double ratio = ours / theirs;
  std::printf("  %-44s %8.2f ms %8.2f ms %6.2fx  <=%.1fx  %-7s", what, ours, theirs, ratio, goal,
              ratio <= goal ? "met" : "NOT MET");
}

// The floor's own cost over the bare program, and what the row costs over its floor.
void print_floor(double ours, double theirs, double floor) {
  std::printf(" %8.2f ms %6.2fx %6.2fx\n", floor, floor / theirs, ours / floor);
}

double spawn_ms(const std::vector<std::string>& args) {
  const bench::Run run = bench::spawn(args, "/dev/null", "/dev/null");
  if (!run.ok()) {
    std::printf("%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return run.wall * 1e3;
}

// The bare programs and their floors, built by this run.
struct Baselines {
  std::string bare_curses;
  std::string floor_curses;
  std::string print_line;
  std::string floor_line;
};

void compare_first_frames(const Fixture& fixture, const Baselines& baselines,
                          const std::string& home_10k) {
  const std::vector<std::string> ours = {program()};
  const std::vector<std::string> bare = {baselines.bare_curses};
  const std::vector<std::string> floor = {baselines.floor_curses};
  struct Shape {
    const char* label;
    std::string home;
    double goal;
  };
  const std::string home_100k = fixture.home("groups-100k", 100'000, 100);
  const Shape shapes[] = {
      {"100 files in one group", fixture.home("one-group", 100, 100), 1.5},
      {"1,000 files in groups of 100", fixture.home("groups-1k", 1'000, 100), 1.5},
      {"10,000 files in groups of 100", home_10k, 2.0},
      {"100,000 files in groups of 100", home_100k, 3.0},
      {"40,000 groups of one file", fixture.home("groups-of-one", 40'000, 1), 3.0},
  };
  std::printf("first complete frame at 80 x 24 against a bare ncurses program, median of %d:\n",
              STARTUP_RUNS);
  std::printf("  %-44s %11s %11s %7s  %5s  %-7s %11s %7s %7s\n", "", "stowly", "baseline", "ratio",
              "goal", "", "floor", "f/base", "s/floor");
  long peak_10k = 0;
  long peak_100k = 0;
  long peak_bare = 0;
  for (const Shape& shape : shapes) {
    const std::vector<Side> sides =
        interleave(STARTUP_RUNS, {[&] { return first_frame(ours, shape.home); },
                                  [&] { return first_frame(bare, shape.home); },
                                  [&] { return first_frame(floor, shape.home); }});
    const Side& stowly = sides[0];
    const Side& baseline = sides[1];
    print_row(shape.label, stowly.median(), baseline.median(), shape.goal);
    print_floor(stowly.median(), baseline.median(), sides[2].median());
    if (shape.home == home_10k) peak_10k = stowly.peak_kib;
    if (shape.home == home_100k) peak_100k = stowly.peak_kib;
    peak_bare = std::max(peak_bare, baseline.peak_kib);
  }

  std::vector<double> version_ms;
  std::vector<double> line_ms;
  std::vector<double> floor_line_ms;
  for (int run = 0; run < VERSION_RUNS; ++run) {
    version_ms.push_back(spawn_ms({program(), "--version"}));
    line_ms.push_back(spawn_ms({baselines.print_line}));
    floor_line_ms.push_back(spawn_ms({baselines.floor_line}));
  }
  print_row("stowly --version / a C++ program's one line", bench::median(version_ms),
            bench::median(line_ms), 1.5);
  print_floor(bench::median(version_ms), bench::median(line_ms), bench::median(floor_line_ms));
  std::printf(
      "  floor: the same bare program with stowly's libraries, linked as it links them; for\n"
      "  the screen, also the user's locale and the terminal check. f/base is what the floor\n"
      "  costs over the bare program, s/floor what stowly costs over its floor.\n");

  // ls -lt lists each folder sorted by time, as the list sorts each group.
  const std::string by_date = fixture.home("by-date-100k", 100'000, 100, "date");
  std::vector<std::string> ls = {"ls", "-lt"};
  for (int d = 0; d < FOLDERS; ++d) ls.push_back(fixture.folder_path(d));
  const std::vector<Side> sides =
      interleave(STARTUP_RUNS, {[&] { return first_frame(ours, by_date); },
                                [&] {
                                  return FirstFrame{spawn_ms(ls), 0};
                                }});
  std::printf(
      "\nfirst frame of 100,000 files sorted by date against ls -lt of the same files "
      "to /dev/null:\n");
  print_row("100,000 files by date / ls -lt", sides[0].median(), sides[1].median(), 1.0);
  std::printf("\n");

  // An earlier build of the program, named by STOWLY_BENCH_BASELINE, started in turn with this
  // one on the same files, so that a change is judged under one load.
  const char* earlier = std::getenv("STOWLY_BENCH_BASELINE");
  if (earlier != nullptr && *earlier != '\0') {
    const std::vector<std::string> before = {earlier};
    const std::vector<Side> builds =
        interleave(STARTUP_RUNS, {[&] { return first_frame(ours, home_100k); },
                                  [&] { return first_frame(before, home_100k); }});
    std::printf("\nfirst frame of 100,000 files in groups of 100 against %s:\n", earlier);
    print_row("this build / the earlier build", builds[0].median(), builds[1].median(), 1.0);
    std::printf("\n");
  }

  std::printf("\npeak resident memory at the first frame (VmHWM):\n");
  std::printf("  bare ncurses program           %8ld KiB\n", peak_bare);
  std::printf("  stowly, 10,000 files           %8ld KiB  %6.2f KiB a file over the bare program\n",
              peak_10k, static_cast<double>(peak_10k - peak_bare) / 10'000);
  std::printf("  stowly, 100,000 files          %8ld KiB  %6.2f KiB a file over the bare program\n",
              peak_100k, static_cast<double>(peak_100k - peak_bare) / 100'000);
  std::printf(
      "  growth from 10,000 to 100,000 files: %.2fx the memory for 10x the files\n\n",
      static_cast<double>(peak_100k - peak_bare) / static_cast<double>(peak_10k - peak_bare));
}

void idle(const std::string& home) {
  Child child = start_in_pty({program()}, home);
  if (!read_until(child.master, FOOTER_MARK, 10000)) {
    std::printf("idle: no first frame\n");
    stop(child);
    return;
  }
  drain_for(child.master, 500);
  const double before = cpu_seconds(child.pid);
  const auto begin = Clock::now();
  const std::size_t idle_bytes = drain_for(child.master, 10000);
  const double after = cpu_seconds(child.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  stop(child);
  std::printf("idle on the main screen for %.1f s, 10,000 files: %.3f s CPU = %.2f%% of one core\n",
              wall, after - before, 100.0 * (after - before) / wall);
  std::printf("idle traffic to the terminal over those %.1f s: %zu bytes\n\n", wall, idle_bytes);
}

// One frame at 200 x 60 into a terminal that discards its output.
void BM_DrawFrame200x60(benchmark::State& state, const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("LINES", "60", 1);
  ::setenv("COLUMNS", "200", 1);
  app::Stowly stowly;
  FILE* out = std::fopen("/dev/null", "w");
  SCREEN* screen = newterm("xterm-256color", out, stdin);
  set_term(screen);
  app::CursesUi ui(stdscr);
  for (auto _ : state) stowly.draw(ui);
  endwin();
  delscreen(screen);
  std::fclose(out);
  ::unsetenv("LINES");
  ::unsetenv("COLUMNS");
}

}  // namespace

// The two processors of a virtual machine may run at different speeds, and which one is
// slower can change from minute to minute: a program started on the other one than its
// baseline would compare processors, not programs. Every start is kept on the processor this
// run began on.
void stay_on_this_processor() {
  const int here = ::sched_getcpu();
  if (here < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  if (::sched_setaffinity(0, sizeof one, &one) == 0) {
    std::printf("every start runs on processor %d, as this run does\n\n", here);
  }
}

int main(int argc, char** argv) {
  stay_on_this_processor();
  const Fixture fixture;
  const Baselines baselines{
      fixture.build("bare-curses", BARE_CURSES_SOURCE, "-lncursesw"),
      fixture.build("floor-curses", BARE_CURSES_SOURCE,
                    std::string("-DSTOWLY_FLOOR ") + STOWLY_LINK),
      fixture.build("print-line", PRINT_LINE_SOURCE, ""),
      fixture.build("floor-line", PRINT_LINE_SOURCE, STOWLY_LINK),
  };
  for (const std::string* built : {&baselines.bare_curses, &baselines.floor_curses,
                                   &baselines.print_line, &baselines.floor_line}) {
    if (built->empty()) {
      std::printf("c++ could not build the bare programs\n");
      return 1;
    }
  }
  const std::string home_10k = fixture.home("groups-10k", 10'000, 100);
  compare_first_frames(fixture, baselines, home_10k);
  idle(home_10k);
  benchmark::RegisterBenchmark("draw/frame_200x60_10000_files", BM_DrawFrame200x60, home_10k)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
