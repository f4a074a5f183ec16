#pragma once
// What the unit tests share: a scoped temporary folder of real files, a scoped change of an
// environment variable or of the character locale, groups built from a list, and running a piece of
// code in a child process (as another user, or under a resource limit), and running a shell
// command.

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/groups.h"

namespace test_support {

// A fresh folder under `parent` (the system's temporary folder by default), by its canonical
// path, removed with everything in it when the test ends.
class TempFolder {
 public:
  explicit TempFolder(const std::string& parent = default_parent()) {
    std::string pattern = parent + "/stowly-test-XXXXXX";
    std::error_code error;
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = std::filesystem::canonical(pattern, error).string();
    // Open to everyone, so a child running as another user reaches what a test puts here.
    ::chmod(path_.c_str(), 0755);
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }
  std::string operator/(const std::string& relative) const { return at(relative); }

  // Creates (or replaces) a file of `size` bytes, its folders made as needed; gives its path.
  std::string file(const std::string& relative, std::size_t size = 0) const {
    const std::string full = at(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    return full;
  }
  std::string folder(const std::string& relative) const {
    std::filesystem::create_directories(at(relative));
    return at(relative);
  }
  std::string link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, at(relative));
    return at(relative);
  }

 private:
  static std::string default_parent() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : base.string();
  }
  std::string path_;
};

// Sets (or, with nothing, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A time zone for the length of a test: local times are read in it, and in the old one after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone) {
    zone_.emplace("TZ", zone);
    ::tzset();
  }
  ~ScopedTimeZone() {
    zone_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> zone_;
};

// The character type of C.UTF-8, as the program sets it for a plain C/POSIX locale, for the
// length of a test: lower-casing beyond ASCII follows it.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : old_(std::setlocale(LC_CTYPE, nullptr)) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  ~ScopedUtf8Locale() { std::setlocale(LC_CTYPE, old_.c_str()); }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  std::string old_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the modification time of `path` (the link's target for a link); false when refused.
inline bool set_mtime(const std::string& path, long long seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Groups in this stored order, each with its paths.
using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;
inline store::Groups make_groups(const Layout& layout) {
  store::Groups groups;
  for (const auto& [name, files] : layout) {
    groups.get_or_add(name) = files;
  }
  return groups;
}

// Runs `body` in a forked child and gives its exit status (the body's return value).
inline int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Drops to the unprivileged user 65534 in the calling (child) process; false when that fails.
inline bool become_nobody() {
  if (::geteuid() != 0) return true;  // already without root's powers
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Limits the size of files the calling (child) process may write, so writes fail with EFBIG.
inline void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A shell command's standard output and error, and its exit status.
struct Ran {
  int status = -1;
  std::string output;
};

inline Ran run(const std::string& command) {
  Ran result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace test_support
