#include "history/loose.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/files.h"
#include "history/git.h"

namespace history::loose {

namespace {

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool oid_less(const git_oid& a, const git_oid& b) {
  return git_oid_cmp(&a, &b) < 0;
}

}  // namespace

common::Status check(const std::string& store, const git_oid& id) {
  const std::string hex = git::hex(id);
  const std::string path = store + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return {};
    return common::Status::failure(store + ": " + common::os_error(path, errno));
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    return common::Status::failure(store + ": cannot check the object " + hex);
  }
  unsigned char in[1 << 14];
  unsigned char out[1 << 15];
  int state = Z_OK;
  while (state != Z_STREAM_END) {
    const ssize_t n = ::read(fd.get(), in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stream.next_in = in;
    stream.avail_in = static_cast<uInt>(n);
    do {
      stream.next_out = out;
      stream.avail_out = sizeof out;
      state = inflate(&stream, Z_NO_FLUSH);
    } while (state == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    if (state != Z_OK && state != Z_STREAM_END && state != Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  if (state != Z_STREAM_END) {
    return common::Status::failure(store + ": the object " + hex + " is damaged (" + path + ")");
  }
  return {};
}

std::vector<git_oid> ids(const std::string& store) {
  std::vector<git_oid> found;
  const std::string objects = store + "/objects";
  DIR* top = ::opendir(objects.c_str());
  if (top == nullptr) return found;
  while (const dirent* fan = ::readdir(top)) {
    const std::string_view fan_name = fan->d_name;
    if (fan_name.size() != 2 || !is_hex(fan_name)) continue;
    DIR* dir = ::opendir((objects + "/" + std::string(fan_name)).c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view rest = entry->d_name;
      if (rest.size() != GIT_OID_HEXSZ - 2 || !is_hex(rest)) continue;
      const std::string hex = std::string(fan_name) + std::string(rest);
      git_oid id{};
      if (git_oid_fromstr(&id, hex.c_str()) == 0) found.push_back(id);
    }
    ::closedir(dir);
  }
  ::closedir(top);
  std::sort(found.begin(), found.end(), oid_less);
  return found;
}

bool holds(const std::vector<git_oid>& ids, const git_oid& id) {
  return std::binary_search(ids.begin(), ids.end(), id, oid_less);
}

}  // namespace history::loose
