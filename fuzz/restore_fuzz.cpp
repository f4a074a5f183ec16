// Bytes of a backup -> restore into a scratch file. A backup that is not sound must leave
// the scratch file exactly as it was; a sound one must give its content.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "safety/backup.h"

namespace {

const std::string ORIGINAL = "the tracked file before the restore\n";

std::string folder_made;

void remove_scratch_folder() {
  std::remove((folder_made + "/tracked.conf").c_str());
  std::remove((folder_made + "/tracked.conf.confbak").c_str());
  ::rmdir(folder_made.c_str());
}

const std::string& scratch_folder() {
  if (folder_made.empty()) {
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                          std::string("/stowly-restore-fuzz-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_made = pattern;
    std::atexit(remove_scratch_folder);
  }
  return folder_made;
}

void write_file(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = scratch_folder();
  const std::string tracked = folder + "/tracked.conf";
  write_file(tracked, ORIGINAL.data(), ORIGINAL.size());
  write_file(safety::backup_path_for(tracked, folder), reinterpret_cast<const char*>(data), size);

  const common::Status result = safety::rollback(tracked, folder);
  const std::string after = read_file(tracked);
  if (!result && after != ORIGINAL) std::abort();
  // A backup is there, so anything but success is damage found.
  if (!result && result.kind() != common::Failure::failed) std::abort();
  return 0;
}
