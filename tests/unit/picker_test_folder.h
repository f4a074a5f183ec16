#pragma once
// A fresh folder under /tmp for the picker's tests, removed with all it holds.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace picker_test {

class TestFolder {
 public:
  TestFolder() {
    std::string name = "/tmp/stowly-picker-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical from the start, so expected paths compare with resolved ones.
    path_ = std::filesystem::canonical(name).string();
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  void file(const std::string& relative) const { std::ofstream(at(relative)) << "x\n"; }
  void folder(const std::string& relative) const {
    std::filesystem::create_directories(at(relative));
  }
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, at(relative));
  }

 private:
  std::string path_;
};

}  // namespace picker_test
