// Backup and restore side by side with the gzip tool on the same files, in the same run:
// backing up against `gzip -9 -c FILE > OUT`, restoring (verification included) against
// `gzip -dc < BACKUP > OUT`, on files of 1 KiB, 1 MiB and 64 MiB. Every side runs as a process of
// its own, so the wall time, the CPU time and the peak resident memory (ru_maxrss from wait4) are
// measured the same way.
//
//   backup_bench [--rounds N] [--mib M]     defaults: 3 rounds, 64 MiB

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "process_run.h"
#include "safety/backup.h"
#include "view/layout.h"

namespace {

using bench::median;
using bench::Run;

constexpr std::size_t STRETCH = 256 * 1024;

// Config-like text from a vocabulary of 3,000 made-up words, with every fourth 256 KiB
// stretch random bytes; the same file on every run.
void generate(const std::string& path, std::size_t size) {
  std::mt19937_64 random(20240601);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char* syllables[] = {"ka", "lo",  "mi",  "ter", "on",  "ex",  "pa", "ri", "sto", "ne",
                             "du", "vel", "qua", "zi",  "bar", "fen", "go", "hu", "is",  "jor"};
  std::vector<std::string> words(3000);
  for (std::string& word : words) {
    for (std::size_t n = 1 + pick(4); n > 0; --n) word += syllables[pick(20)];
  }
  const auto word = [&]() -> const std::string& { return words[pick(words.size())]; };

  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string stretch;
  for (std::size_t written = 0, index = 0; written < size; ++index) {
    stretch.clear();
    if (index % 4 == 3) {
      while (stretch.size() < STRETCH) {
        const std::uint64_t bits = random();
        stretch.append(reinterpret_cast<const char*>(&bits), sizeof bits);
      }
    } else {
      while (stretch.size() < STRETCH) {
        switch (pick(4)) {
          case 0:
            stretch += "#";
            for (std::size_t n = 3 + pick(10); n > 0; --n) stretch += " " + word();
            break;
          case 1:
            stretch += word() + "." + word() + " = " + std::to_string(pick(1 << 20));
            break;
          case 2:
            stretch += word() + " = \"" + word();
            for (std::size_t n = pick(5); n > 0; --n) stretch += "/" + word();
            stretch += "\"";
            break;
          default:
            stretch += "[" + word() + "]";
        }
        stretch += "\n";
      }
    }
    const std::size_t n = std::min({stretch.size(), STRETCH, size - written});
    std::fwrite(stretch.data(), 1, n, out);
    written += n;
  }
  if (std::fclose(out) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

bool same_content(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

long long size_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

struct Side {
  std::vector<double> wall, cpu;
  long max_rss = 0;
  long min_rss = 0;
  void add(const Run& run) {
    if (!run.ok()) {
      std::fprintf(stderr, "a measured run failed\n");
      std::exit(1);
    }
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    max_rss = std::max(max_rss, run.max_rss);
    min_rss = min_rss == 0 ? run.max_rss : std::min(min_rss, run.max_rss);
  }
};

struct Comparison {
  Side ours, gzip;
};

struct Measured {
  Comparison backup, restore;
  Side with_progress;
  long long backup_size = 0, gzip_size = 0;
};

Measured measure(const std::string& self, const std::string& folder, const std::string& name,
                 int rounds) {
  const std::string original = folder + "/" + name;
  const std::string backups = folder + "/backups";
  const std::string restored_dir = folder + "/restored";
  std::filesystem::create_directories(backups);
  std::filesystem::create_directories(restored_dir);
  const std::string backup = safety::backup_path_for(original, backups);
  const std::string restored = restored_dir + "/" + name;  // same base name, same backup
  const std::string gzip_out = folder + "/" + name + ".gz";
  const std::string gunzip_out = folder + "/" + name + ".gunzip";

  Measured m;
  for (int round = 0; round < rounds; ++round) {
    // Alternate who goes first, so neither side always meets a warmer cache.
    const bool ours_first = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        m.with_progress.add(
            bench::spawn({self, "--backup-with-progress", original, backups}, "", ""));
        m.backup.ours.add(bench::spawn({self, "--backup", original, backups}, "", ""));
        // The backup names the original as its source; the restore below goes to another
        // file of the same name, which it would rightly refuse.
        ::removexattr(backup.c_str(), safety::SOURCE_ATTRIBUTE);
      } else {
        m.backup.gzip.add(bench::spawn({"gzip", "-9", "-c", original}, "", gzip_out));
      }
    }
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        m.restore.ours.add(bench::spawn({self, "--restore", restored, backups}, "", ""));
      } else {
        m.restore.gzip.add(bench::spawn({"gzip", "-dc"}, backup, gunzip_out));
      }
    }
    if (!same_content(original, restored) || !same_content(original, gunzip_out)) {
      std::fprintf(stderr, "%s: restored content differs\n", name.c_str());
      std::exit(1);
    }
  }
  m.backup_size = size_of(backup);
  m.gzip_size = size_of(gzip_out);
  return m;
}

// Times as measured, then the work alone: each side less its own program's start and exit
// with nothing to do, which for a small file is most of what is measured.
void print_times(const char* what, const Comparison& c, const char* theirs, const Side& ours_idle,
                 const Side& gzip_idle) {
  const double ours_wall = median(c.ours.wall), gzip_wall = median(c.gzip.wall);
  const double ours_cpu = median(c.ours.cpu), gzip_cpu = median(c.gzip.cpu);
  std::printf(
      "%-8s ours %7.3f s wall %7.3f s cpu | %-12s %7.3f s wall %7.3f s cpu | ratio %.2f wall %.2f "
      "cpu\n",
      what, ours_wall, ours_cpu, theirs, gzip_wall, gzip_cpu, ours_wall / gzip_wall,
      ours_cpu / gzip_cpu);
  const double ours_work = ours_wall - median(ours_idle.wall);
  const double gzip_work = gzip_wall - median(gzip_idle.wall);
  std::printf(
      "%-8s work less each program's idle start: ours %7.3f s | %-12s %7.3f s | ratio %.2f\n", "",
      ours_work, theirs, gzip_work, ours_work / gzip_work);
}

// Peaks as measured, then what the work added to each program's own resting size, which for
// us is a C++ program and for gzip a small C program.
void print_memory(const char* size, const Measured& m, long ours_idle, long gzip_idle) {
  const auto row = [&](const char* what, const Side& ours, const char* theirs, const Side& gzip) {
    std::printf(
        "%-7s %-8s ours %5ld KiB (work %+5ld) | %-10s %5ld KiB (work %+5ld) | "
        "peak difference %+5ld KiB, work difference %+5ld KiB\n",
        size, what, ours.max_rss, ours.max_rss - ours_idle, theirs, gzip.max_rss,
        gzip.max_rss - gzip_idle, ours.max_rss - gzip.max_rss,
        (ours.max_rss - ours_idle) - (gzip.max_rss - gzip_idle));
  };
  row("backup", m.backup.ours, "gzip -9", m.backup.gzip);
  row("restore", m.restore.ours, "gzip -dc", m.restore.gzip);
}

// fsync of a just-written file the size of the big backup: what the backup pays for it.
double fsync_cost(const std::string& folder, long long size) {
  const std::string path = folder + "/fsync-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> block(1 << 20, 'f');
  for (long long left = size; left > 0; left -= static_cast<long long>(block.size())) {
    const auto n = static_cast<std::size_t>(std::min<long long>(left, block.size()));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
  }
  const auto start = std::chrono::steady_clock::now();
  ::fsync(fd);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  ::unlink(path.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // The measured sides: one backup or one restore, then exit.
  if (argc == 4 && std::strcmp(argv[1], "--backup") == 0) {
    return safety::save_backup(argv[2], argv[3]).ok() ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--backup-with-progress") == 0) {
    // What the program's progress line costs apart from drawing: a clock read per piece and
    // the line's text built at most ten times a second.
    auto last = std::chrono::steady_clock::now();
    std::size_t shown = 0;
    const safety::Progress progress = [&](safety::Stage, std::uint64_t done, std::uint64_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::milliseconds(100)) {
        last = now;
        shown += view::progress_line(safety::Stage::backing_up, "big.conf", done, total).size();
      }
      return true;
    };
    const bool ok = safety::save_backup(argv[2], argv[3], progress).ok();
    return ok && shown < (std::size_t{1} << 40) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--restore") == 0) {
    const common::Status result = safety::rollback(argv[2], argv[3]);
    if (!result) std::fprintf(stderr, "%s\n", result.message().c_str());
    return result ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) return 0;

  int rounds = 3;
  std::size_t mib = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--mib") == 0)
      mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
  }
  const std::string self = "/proc/self/exe";
  std::string pattern = "/tmp/stowly-backup-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const std::string small_folder = folder + "/small";
  const std::string mid_folder = folder + "/mid";
  const std::string big_folder = folder + "/big";
  for (const std::string& each : {small_folder, mid_folder, big_folder}) {
    std::filesystem::create_directories(each);
  }
  generate(small_folder + "/small.conf", 1024);
  generate(mid_folder + "/mid.conf", 1 << 20);
  generate(big_folder + "/big.conf", mib << 20);

  const Measured small = measure(self, small_folder, "small.conf", std::max(rounds, 5));
  const Measured mid = measure(self, mid_folder, "mid.conf", std::max(rounds, 5));
  const Measured big = measure(self, big_folder, "big.conf", rounds);
  // Resting sizes vary by a few pages from run to run: the smallest of several.
  Side ours_idle, gzip_idle;
  for (int i = 0; i < 9; ++i) {
    ours_idle.add(bench::spawn({self, "--idle"}, "", ""));
    gzip_idle.add(bench::spawn({"gzip", "--version"}, "", "/dev/null"));
  }

  std::printf("1 MiB of text and random data, median of %d rounds; ratio = ours / gzip's\n",
              std::max(rounds, 5));
  print_times("backup", mid.backup, "gzip -9 -c", ours_idle, gzip_idle);
  print_times("restore", mid.restore, "gzip -dc", ours_idle, gzip_idle);
  std::printf("%zu MiB of text and random data, median of %d rounds; ratio = ours / gzip's\n", mib,
              rounds);
  print_times("backup", big.backup, "gzip -9 -c", ours_idle, gzip_idle);
  std::printf(
      "%-8s with a progress report per piece: %7.3f s wall %7.3f s cpu | ratio to without %.3f "
      "wall %.3f cpu\n",
      "", median(big.with_progress.wall), median(big.with_progress.cpu),
      median(big.with_progress.wall) / median(big.backup.ours.wall),
      median(big.with_progress.cpu) / median(big.backup.ours.cpu));
  print_times("restore", big.restore, "gzip -dc", ours_idle, gzip_idle);
  std::printf(
      "size     backup %lld bytes vs gzip -9 %lld bytes (%+lld; our header carries the "
      "8 more bytes of \".confbak\" in its name)\n",
      big.backup_size, big.gzip_size, big.backup_size - big.gzip_size);
  std::printf("peak resident memory (ru_maxrss); at rest (no work): ours %ld KiB, gzip %ld KiB\n",
              ours_idle.min_rss, gzip_idle.min_rss);
  print_memory("1 KiB", small, ours_idle.min_rss, gzip_idle.min_rss);
  print_memory("1 MiB", mid, ours_idle.min_rss, gzip_idle.min_rss);
  print_memory(std::to_string(mib).append(" MiB").c_str(), big, ours_idle.min_rss,
               gzip_idle.min_rss);
  std::printf("fsync of a new %lld-byte file here, paid once per backup: %.3f s\n", big.backup_size,
              fsync_cost(big_folder, big.backup_size));

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
