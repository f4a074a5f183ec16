// What the all-or-nothing write of a rollback and a restore costs, side by side in one run:
// `:rb` (check the backup, inflate it into the file) and a restore (a version held in memory
// written to the file), each against plainly writing the same bytes over the file in place
// with no sync, which is what a write that can be cut in half costs. Files of 1 MiB and of
// 40 MiB of text, median of the rounds.
//
//   write_back_bench [--rounds N]     default: 5

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "safety/backup.h"
#include "safety/write_back.h"

namespace {

std::string text_of(std::size_t size, unsigned seed) {
  std::string text;
  text.reserve(size);
  unsigned state = seed;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "option_" + std::to_string(state % 100000) + " = " + std::to_string(state % 977) + "\n";
  }
  text.resize(size);
  return text;
}

double median_seconds(int rounds, const std::function<void()>& prepare,
                      const std::function<bool()>& body) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!body()) {
      std::fprintf(stderr, "a measured step failed\n");
      std::exit(1);
    }
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool plain_write(const std::string& path, const std::string& content) {
  const common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  return fd && common::write_all(fd.get(), path, content.data(), content.size());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string pattern = "/var/tmp/stowly-write-back-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  std::printf("median of %d rounds, in %s; ratio = ours / a plain unsynced write in place\n",
              rounds, folder.c_str());
  for (const std::size_t mib : {std::size_t{1}, std::size_t{40}}) {
    const std::string path = folder + "/app.conf";
    const std::string old_content = text_of(mib << 20, 1);
    const std::string new_content = text_of(mib << 20, 2);
    const auto reset = [&] { (void)plain_write(path, old_content); };
    // The backup holds the new content: made once, from a copy with the tracked file's name.
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::close(fd);
      (void)plain_write(path, new_content);
      if (!safety::save_backup(path, folder)) {
        std::fprintf(stderr, "no backup\n");
        return 1;
      }
    }
    const double plain =
        median_seconds(rounds, reset, [&] { return plain_write(path, new_content); });
    const double rolled_back =
        median_seconds(rounds, reset, [&] { return safety::rollback(path, folder).ok(); });
    const double restored = median_seconds(rounds, reset, [&] {
      return safety::write_back(path, new_content.size(), std::nullopt,
                                [&](const safety::ContentSink& put) {
                                  return put(new_content.data(), new_content.size());
                                })
          .ok();
    });
    std::printf("%3zu MiB  plain write %.4f s | rollback %.4f s (%.2fx) | restore %.4f s (%.2fx)\n",
                mib, plain, rolled_back, rolled_back / plain, restored, restored / plain);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
