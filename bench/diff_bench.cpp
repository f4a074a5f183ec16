// The diff of a file against its backup side by side with `diff -u OLD NEW > OUT` on the same
// two files, in the same run: (a) a configuration-like text with 1% of its lines changed, (b)
// two unrelated texts. Every side runs as a process of its own, so wall time, CPU time
// (children included) and memory are measured the same way. Our side reads both files (or
// inflates the old side from a gzip backup, as the diff screen will) and builds the whole
// Diff; its memory is what the comparison added to the resting process holding both contents,
// plus the peak of the diff child it ran. The system counts that child's peak from this
// process's size when it was started, so the figure can only overstate.
//
// Then two cases of the comparison as a long pass: (c) a 200 MiB file and its changed copy,
// compared the way the diff screen does (both read, then compared): its time and memory; (d)
// how long a comparison under way takes to end after SIGTERM, sent at a few moments after the
// contents are in memory, for the 200 MiB pair and for a pair of unrelated texts inside the
// size limit that diff needs a long time for. Both sides are read as the diff screen reads the
// tracked file, so a side over the size limit is refused before it is read.
//
//   diff_bench [--rounds N] [--mib M] [--unrelated-mib U] [--large-mib L] [--term-mib T]
//   defaults: 5 rounds, 16, 4, 200 and 48 MiB

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/signals.h"
#include "dialogs/diff_screen.h"
#include "process_run.h"
#include "safety/backup.h"
#include "safety/diff.h"

namespace {

using bench::median;
using bench::Run;

// Goals, as ratios to diff -u (time) and to the two contents together (memory).
constexpr double CHANGED_TIME_GOAL = 1.5;
constexpr double UNRELATED_TIME_GOAL = 2.0;
constexpr double MEMORY_GOAL = 4.0;

// A configuration-like text: sections of settings, comments and blank lines. The same seed
// gives the same text.
std::string config_text(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char* words[] = {"true",  "false", "auto", "none", "/usr/lib", "/etc/conf.d",
                         "utf-8", "0.5",   "fast", "slow", "default",  "\"quoted text\""};
  std::string out;
  for (long section = 0; out.size() < size; ++section) {
    out += "[section_" + std::to_string(section) + "]\n";
    if (pick(3) == 0) out += "# settings of part " + std::to_string(pick(100)) + "\n";
    for (std::size_t n = 5 + pick(30); n > 0; --n) {
      out += "key_" + std::to_string(pick(10000)) + " = value " + words[pick(12)];
      if (pick(2) == 0) out += " " + std::to_string(pick(1 << 20));
      out += "\n";
    }
    out += "\n";
  }
  out.resize(out.rfind('\n', size) + 1);
  return out;
}

// `text` with about one line in `one_in` given a new value.
std::string with_changed_lines(const std::string& text, unsigned one_in, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out;
  out.reserve(text.size() + text.size() / 50);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    if (random() % one_in == 0) {
      out += "key_changed = " + std::to_string(random()) + "\n";
    } else {
      out.append(text, at, end - at);
    }
    at = end;
  }
  return out;
}

void write_or_die(const std::string& path, const std::string& content) {
  const common::Status status = common::replace_file(path, content);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    std::exit(1);
  }
}

// A whole file, read into a string of its size in one go, as diff reads a regular file.
std::string read_or_die(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n <= 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return content;
}

// The resident size now, in KiB: the peak so far may be a passing one of the reading.
long resident_kib() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
    std::fprintf(stderr, "cannot read /proc/self/statm\n");
    std::exit(1);
  }
  std::fclose(statm);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The whole content of a gzip file, inflated with zlib.
std::string inflate_or_die(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "%s: cannot open\n", path.c_str());
    std::exit(1);
  }
  gzbuffer(in, 128 * 1024);
  std::string content;
  std::vector<char> piece(1 << 20);
  int n = 0;
  while ((n = gzread(in, piece.data(), static_cast<unsigned>(piece.size()))) > 0) {
    content.append(piece.data(), static_cast<std::size_t>(n));
  }
  if (n < 0 || gzclose(in) != Z_OK) {
    std::fprintf(stderr, "%s: damaged\n", path.c_str());
    std::exit(1);
  }
  return content;
}

// The measured side: both contents in memory, then the diff. Prints the resident size before
// the comparison, the peak after it and the diff child's peak, in KiB.
int our_side(const std::string& old_source, bool from_backup, const std::string& new_path) {
  std::string old_content = from_backup ? inflate_or_die(old_source) : read_or_die(old_source);
  std::string new_content = read_or_die(new_path);
  const long before = resident_kib();
  const common::Result<safety::Comparison> result =
      safety::diff_contents(std::move(old_content), std::move(new_content));
  rusage after{}, children{};
  ::getrusage(RUSAGE_SELF, &after);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%ld %ld %ld %zu\n", before, after.ru_maxrss, children.ru_maxrss,
              result ? result->diff.hunks.size() : 0);
  if (!result || result->outcome != safety::Comparison::Outcome::differ) {
    std::fprintf(stderr, "no diff: %s\n", result ? "another answer" : result.message().c_str());
    return 1;
  }
  return 0;
}

// The measured side of (c) and (d): both sides read as the diff screen reads them, then
// compared. Prints the outcome's name.
int compare_side(const std::string& old_path, const std::string& new_path, bool signalled) {
  if (signalled) common::install_signal_handlers();
  common::Result<std::string> old_content = safety::read_compared_file(old_path);
  common::Result<std::string> new_content =
      old_content ? safety::read_compared_file(new_path) : old_content;
  // Tells the measuring side that the comparison starts now.
  if (signalled && ::write(3, "r", 1) != 1) return 1;
  if (!new_content) {
    std::printf("refused: %s\n", new_content.message().c_str());
    return 0;
  }
  const common::Result<safety::Comparison> result =
      safety::diff_contents(std::move(*old_content), std::move(*new_content));
  const char* names[] = {"equal", "binary", "too different", "differ"};
  std::printf("%s\n", result ? names[static_cast<int>(result->outcome)] : result.message().c_str());
  return 0;
}

struct Side {
  std::vector<double> wall, cpu;
  long max_rss = 0;
  void add(const Run& run) {
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    max_rss = std::max(max_rss, run.max_rss);
  }
};

struct Measured {
  Side ours, ours_backup, tool;
  // The largest of our growth plus the diff child's peak, and those two in that run.
  long engine_kib = 0, growth_kib = 0, child_kib = 0;
  std::size_t hunks = 0;
};

// Runs our side and reads what it printed about its memory.
void run_ours(const std::vector<std::string>& args, const std::string& report, Side& side,
              Measured& m) {
  const Run run = bench::spawn(args, "", report);
  if (run.exit_status != 0) {
    std::fprintf(stderr, "our side failed\n");
    std::exit(1);
  }
  side.add(run);
  long before = 0, after = 0, child = 0;
  std::size_t hunks = 0;
  if (std::sscanf(read_or_die(report).c_str(), "%ld %ld %ld %zu", &before, &after, &child,
                  &hunks) != 4) {
    std::fprintf(stderr, "our side reported nothing\n");
    std::exit(1);
  }
  if (after - before + child > m.engine_kib) {
    m.engine_kib = after - before + child;
    m.growth_kib = after - before;
    m.child_kib = child;
  }
  m.hunks = hunks;
}

// Runs `body` in a forked child and stops the run when it fails. Large contents are made and
// read in children: a measured side is a fork of this process, and what this process has
// held (freed memory the allocator keeps included) would count in its peak.
void in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::exit(1);
  }
}

// The two files of a comparison and the backup of the old one, on disk.
struct Files {
  std::string old_path, new_path, backup;
  std::size_t contents = 0;  // bytes of both together
};

// Writes the files, with the contents `make` gives, in a child.
Files prepare(const std::string& folder,
              const std::function<std::pair<std::string, std::string>()>& make,
              bool with_backup = true) {
  Files files{folder + "/settings.conf.old", folder + "/settings.conf",
              safety::backup_path_for(folder + "/settings.conf", folder)};
  in_child([&] {
    const auto [old_content, new_content] = make();
    write_or_die(files.old_path, old_content);
    if (!with_backup) {
      write_or_die(files.new_path, new_content);
      return;
    }
    // The backup the editor step would have left: of the old content, under the file's name.
    write_or_die(files.new_path, old_content);
    if (const auto saved = safety::save_backup(files.new_path, folder); !saved) {
      std::fprintf(stderr, "%s\n", saved.message().c_str());
      std::exit(1);
    }
    write_or_die(files.new_path, new_content);
  });
  struct stat old_info {
  }, new_info{};
  ::stat(files.old_path.c_str(), &old_info);
  ::stat(files.new_path.c_str(), &new_info);
  files.contents = static_cast<std::size_t>(old_info.st_size + new_info.st_size);
  return files;
}

Measured measure(const std::string& folder, const Files& files, int rounds) {
  const std::string& old_path = files.old_path;
  const std::string& new_path = files.new_path;
  const std::string& backup = files.backup;
  const std::string report = folder + "/report";
  const std::string tool_out = folder + "/diff-u.out";
  const std::string self = "/proc/self/exe";

  Measured m;
  for (int round = 0; round < rounds; ++round) {
    // Alternate who goes first, so neither side always meets a warmer cache.
    for (int turn = 0; turn < 3; ++turn) {
      switch ((turn + round) % 3) {
        case 0:
          run_ours({self, "--diff", old_path, new_path}, report, m.ours, m);
          break;
        case 1:
          run_ours({self, "--diff-backup", backup, new_path}, report, m.ours_backup, m);
          break;
        default: {
          const Run run = bench::spawn({"diff", "-u", "--", old_path, new_path}, "", tool_out);
          if (run.exit_status != 1) {
            std::fprintf(stderr, "diff -u failed\n");
            std::exit(1);
          }
          m.tool.add(run);
        }
      }
    }
  }

  // What was measured is the right answer: the same lines as diff -u's, less its file lines.
  in_child([&] {
    const common::Result<safety::Comparison> result =
        safety::diff_contents(read_or_die(old_path), read_or_die(new_path));
    if (!result) {
      std::fprintf(stderr, "%s\n", result.message().c_str());
      std::exit(1);
    }
    std::string ours;
    for (const view::Line& row : dialogs::diff_rows(result->diff)) ours += row.text + "\n";
    const std::string theirs = read_or_die(tool_out);
    std::size_t skip = 0;
    for (int line = 0; line < 2; ++line) skip = theirs.find('\n', skip) + 1;
    if (theirs.compare(skip, std::string::npos, ours) != 0) {
      std::fprintf(stderr, "our diff differs from diff -u's\n");
      std::exit(1);
    }
  });
  return m;
}

// Prints one comparison; false when it misses its goal.
bool report(const char* what, const Measured& m, std::size_t contents, double time_goal) {
  const double tool_wall = median(m.tool.wall), tool_cpu = median(m.tool.cpu);
  const double ours_wall = median(m.ours.wall), backup_wall = median(m.ours_backup.wall);
  const double ratio = ours_wall / tool_wall;
  const double memory = static_cast<double>(m.engine_kib) * 1024 / static_cast<double>(contents);
  std::printf("%s, %.1f MiB of contents, %zu hunks\n", what, contents / 1048576.0, m.hunks);
  std::printf("  diff -u          %7.3f s wall %7.3f s cpu %7ld KiB peak\n", tool_wall, tool_cpu,
              m.tool.max_rss);
  std::printf("  ours             %7.3f s wall %7.3f s cpu  ratio %.2f wall %.2f cpu (goal %.1f)\n",
              ours_wall, median(m.ours.cpu), ratio, median(m.ours.cpu) / tool_cpu, time_goal);
  std::printf("  ours, inflating  %7.3f s wall %7.3f s cpu  ratio %.2f wall\n", backup_wall,
              median(m.ours_backup.cpu), backup_wall / tool_wall);
  std::printf(
      "  engine memory    %7ld KiB = %.2f x the two contents (goal %.1f): diff child %ld KiB, "
      "ours %+ld KiB\n",
      m.engine_kib, memory, MEMORY_GOAL, m.child_kib, m.growth_kib);
  const bool ok = ratio <= time_goal && memory <= MEMORY_GOAL;
  if (!ok) std::printf("  MISSED A GOAL\n");
  return ok;
}

// (c): time and peak memory of the comparison of a large pair, as its own process.
void report_large(const Files& files, int rounds, const std::string& folder) {
  std::vector<double> wall;
  long max_rss = 0;
  const std::string out = folder + "/large.out";
  for (int round = 0; round < rounds; ++round) {
    const Run run =
        bench::spawn({"/proc/self/exe", "--compare", files.old_path, files.new_path}, "", out);
    wall.push_back(run.wall);
    max_rss = std::max(max_rss, run.max_rss);
  }
  std::string outcome = read_or_die(out);
  if (!outcome.empty()) outcome.pop_back();
  std::printf("(c) a large pair, %.1f MiB of contents\n", files.contents / 1048576.0);
  std::printf("  read and compared %7.3f s wall %7ld KiB peak: %s\n", median(wall), max_rss,
              outcome.c_str());
}

// (d): seconds from SIGTERM to the end of the comparing process, the signal sent `delay` after
// the contents are in memory.
double time_to_end(const Files& files, std::chrono::milliseconds delay, std::string& outcome) {
  int ready[2], out[2];
  if (::pipe(ready) != 0 || ::pipe(out) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready[1], 3);
    ::dup2(out[1], 1);
    const char* self = "/proc/self/exe";
    ::execl(self, self, "--compare-signalled", files.old_path.c_str(), files.new_path.c_str(),
            nullptr);
    ::_exit(127);
  }
  ::close(ready[1]);
  ::close(out[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) std::exit(1);
  std::this_thread::sleep_for(delay);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  char buffer[256];
  const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
  outcome.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
  ::close(ready[0]);
  ::close(out[0]);
  return seconds;
}

void report_termination(const char* what, const Files& files) {
  std::printf("(d) SIGTERM during the comparison of %s, %.1f MiB of contents\n", what,
              files.contents / 1048576.0);
  for (const int ms : {0, 100, 500, 1500}) {
    std::string outcome;
    const double seconds = time_to_end(files, std::chrono::milliseconds(ms), outcome);
    std::printf("  sent after %4d ms: ended %7.3f s later (%s)\n", ms, seconds,
                outcome.empty() ? "ended by the signal" : outcome.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The measured sides: one comparison, then exit.
  if (argc == 4 && std::strcmp(argv[1], "--diff") == 0) return our_side(argv[2], false, argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--diff-backup") == 0) {
    return our_side(argv[2], true, argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) {
    return compare_side(argv[2], argv[3], false);
  }
  if (argc == 4 && std::strcmp(argv[1], "--compare-signalled") == 0) {
    return compare_side(argv[2], argv[3], true);
  }

  int rounds = 5;
  std::size_t mib = 16, unrelated_mib = 4, large_mib = 200, term_mib = 48;
  for (int i = 1; i + 1 < argc; i += 2) {
    const auto value = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = static_cast<int>(value);
    if (std::strcmp(argv[i], "--mib") == 0) mib = value;
    if (std::strcmp(argv[i], "--unrelated-mib") == 0) unrelated_mib = value;
    if (std::strcmp(argv[i], "--large-mib") == 0) large_mib = value;
    if (std::strcmp(argv[i], "--term-mib") == 0) term_mib = value;
  }
  std::string pattern = "/tmp/stowly-diff-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;

  std::printf("median of %d rounds; time ratios = ours / diff -u's\n", rounds);
  Files files = prepare(folder, [&] {
    std::string text = config_text(mib << 20, 1);
    std::string changed = with_changed_lines(text, 100, 2);
    return std::pair(std::move(text), std::move(changed));
  });
  const Measured a = measure(folder, files, rounds);
  bool ok = report("(a) 1% of the lines changed", a, files.contents, CHANGED_TIME_GOAL);

  files = prepare(folder, [&] {
    return std::pair(config_text(unrelated_mib << 20, 3), config_text(unrelated_mib << 20, 4));
  });
  const Measured b = measure(folder, files, rounds);
  ok = report("(b) unrelated texts", b, files.contents, UNRELATED_TIME_GOAL) && ok;

  files = prepare(
      folder,
      [&] {
        std::string text = config_text(large_mib << 20, 5);
        std::string changed = with_changed_lines(text, 100, 6);
        return std::pair(std::move(text), std::move(changed));
      },
      false);
  report_large(files, std::min(rounds, 3), folder);
  report_termination("the large pair", files);
  files = prepare(
      folder,
      [&] { return std::pair(config_text(term_mib << 20, 7), config_text(term_mib << 20, 8)); },
      false);
  report_termination("unrelated texts", files);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return ok ? 0 : 1;
}
