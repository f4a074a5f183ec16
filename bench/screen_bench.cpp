// The main screen's costs with 10,000 tracked files in 100 groups:
// - one full frame at 200 x 60 (`draw`, with its status reads and the terminal output);
// - start-up to the first complete frame, side by side in one run with a minimal ncurses
//   program that draws one frame, both started in a pseudo-terminal the same way;
// - the CPU the program uses, and the bytes it sends the terminal, while it sits idle on the
//   main screen for 10 s.

#include <benchmark/benchmark.h>
#include <curses.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/curses_ui.h"
#include "app/stowly.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int GROUPS = 100;
constexpr int FILES_PER_GROUP = 100;
constexpr const char* FOOTER_MARK = "page 1/";

std::string self_path;

// A home folder whose config.json tracks 10,000 real files, removed at the end.
class Home {
 public:
  Home() {
    std::string pattern = "/tmp/stowly-screen-bench-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ + "/.config/stowly");
    std::ofstream config(root_ + "/.config/stowly/config.json");
    config << "{\"groups\": {";
    for (int g = 0; g < GROUPS; ++g) {
      const std::string folder = root_ + "/files/app" + std::to_string(g);
      fs::create_directories(folder);
      config << (g ? ", " : "") << "\"group" << g << "\": [";
      for (int f = 0; f < FILES_PER_GROUP; ++f) {
        const std::string path = folder + "/file" + std::to_string(f * 7919 % 1000) + ".conf";
        std::ofstream(path) << std::string(static_cast<std::size_t>(f * 13), 'x');
        config << (f ? ", " : "") << "\"" << path << "\"";
      }
      config << "]";
    }
    config << "}}";
  }
  ~Home() { fs::remove_all(root_); }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const std::string& path() const { return root_; }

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double startup_ms(const std::vector<std::string>& args, const std::string& home) {
  const auto begin = Clock::now();
  Child child = start_in_pty(args, home);
  const bool drawn = read_until(child.master, FOOTER_MARK, 10000);
  const auto end = Clock::now();
  stop(child);
  if (!drawn) return -1;
  return std::chrono::duration<double, std::milli>(end - begin).count();
}

void compare_startup_and_idle(const Home& home) {
  const std::string program = STOWLY_PROGRAM;
  const std::vector<std::string> ours = {program};
  const std::vector<std::string> minimal = {self_path, "--minimal-curses"};
  std::vector<double> ours_ms;
  std::vector<double> minimal_ms;
  for (int run = 0; run < 15; ++run) {  // interleaved, so drift hits both alike
    ours_ms.push_back(startup_ms(ours, home.path()));
    minimal_ms.push_back(startup_ms(minimal, home.path()));
  }
  const double ours_median = median(ours_ms);
  const double minimal_median = median(minimal_ms);
  std::printf("start-up to the first complete frame, 10,000 files, median of 15:\n");
  std::printf("  stowly             %8.2f ms\n", ours_median);
  std::printf("  minimal ncurses    %8.2f ms\n", minimal_median);
  std::printf("  ratio              %8.2f x\n", ours_median / minimal_median);

  Child child = start_in_pty(ours, home.path());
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
  std::printf("idle on the main screen for %.1f s: %.3f s CPU = %.2f%% of one core\n", wall,
              after - before, 100.0 * (after - before) / wall);
  std::printf("idle traffic to the terminal over those %.1f s: %zu bytes\n\n", wall, idle_bytes);
}

// The floor for start-up: initialise the terminal, draw a frame of text, wait.
int minimal_curses() {
  initscr();
  noecho();
  cbreak();
  keypad(stdscr, TRUE);
  curs_set(0);
  for (int row = 0; row < LINES - 1; ++row) mvaddstr(row, 1, "minimal frame line");
  mvaddstr(LINES - 1, 1, FOOTER_MARK);
  refresh();
  timeout(100);
  while (getch() != 'q') {
  }
  endwin();
  return 0;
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

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--minimal-curses") return minimal_curses();
  self_path = fs::canonical("/proc/self/exe").string();
  const Home home;
  compare_startup_and_idle(home);
  benchmark::RegisterBenchmark("draw/frame_200x60_10000_files", BM_DrawFrame200x60, home.path())
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
