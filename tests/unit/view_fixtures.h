#pragma once
// A throw-away folder of real files for the view tests, removed with everything in it.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace view_test {

class TempFolder {
 public:
  explicit TempFolder(const std::string& parent = "/tmp") {
    std::string pattern = parent + "/stowly-view-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Creates (or replaces) a file of `size` bytes and gives its path.
  std::string file(const std::string& name, std::size_t size = 0) const {
    const std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    return full;
  }

  std::string symlink(const std::string& name, const std::string& target) const {
    const std::string full = path_ + "/" + name;
    ::symlink(target.c_str(), full.c_str());
    return full;
  }

 private:
  std::string path_;
};

// Sets the modification time of `path` (the link's target for a link); false when refused.
inline bool set_mtime(const std::string& path, long long seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace view_test
