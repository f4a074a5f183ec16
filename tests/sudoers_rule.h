#pragma once
// A sudoers rule in a file of its own in /etc/sudoers.d, removed again at the end: what an
// admin grants, made by the test that needs it (as root).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class SudoersRule {
 public:
  explicit SudoersRule(const std::string& rule) : path_(unique_path()) {
    std::ofstream(path_) << rule << "\n";
    ::chmod(path_.c_str(), 0440);
  }
  ~SudoersRule() { std::remove(path_.c_str()); }
  SudoersRule(const SudoersRule&) = delete;
  SudoersRule& operator=(const SudoersRule&) = delete;

  // A name in /etc/sudoers.d of this test run's own.
  static std::string unique_path() {
    static int count = 0;
    // sudo skips names with a dot in them.
    return "/etc/sudoers.d/stowly-test-" + std::to_string(::getpid()) + "-" +
           std::to_string(++count);
  }

 private:
  std::string path_;
};
