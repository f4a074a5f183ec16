/*
 * Lists a store's loose objects and proves that one can be read to its end. check() inflates the
 * file in fixed buffers and throws the output away, so its memory use does not grow with the
 * object. It looks at the compressed stream and the size in the header, and does not compare the
 * content with the id.
 */
#include "history/loose.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/files.h"
#include "history/git.h"

namespace history::loose {

std::string path_of(const std::string& store, const git_oid& id) {
  const std::string hex = git::hex(id);
  return store + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

common::Result<std::vector<git_oid>> ids(const std::string& store) {
  const auto odb = git::odb_of(store, "the loose objects", [&](git_odb_backend** backend) {
    return git_odb_backend_loose(backend, (store + "/objects").c_str(), -1, 0, 0, 0);
  });
  if (!odb) return odb.error();
  return git::ids_in(odb->get(), store);
}

bool holds(const std::vector<git_oid>& ids, const git_oid& id) {
  // The list must be sorted by git::less, the order ids() promises; in another order the search
  // can miss an id that is there.
  return std::binary_search(ids.begin(), ids.end(), id, git::less);
}

common::Status check(const std::string& store, const git_oid& id, std::uint64_t largest) {
  const std::string path = path_of(store, id);
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return {};
    return common::Status::failure(store + ": " + common::os_error(path, errno));
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    return common::Status::failure(store + ": cannot check the object " + git::hex(id));
  }
  unsigned char in[1 << 14];
  unsigned char out[1 << 15];
  int state = Z_OK;
  bool header = false;
  while (state != Z_STREAM_END) {
    const ssize_t n = ::read(fd.get(), in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error leaves state short of Z_STREAM_END, so a cut or empty file ends
    // up reported as damaged.
    if (n <= 0) break;
    stream.next_in = in;
    stream.avail_in = static_cast<uInt>(n);
    do {
      stream.next_out = out;
      stream.avail_out = sizeof out;
      state = inflate(&stream, Z_NO_FLUSH);
      // "blob SIZE\0" heads the object: one larger than wanted is not inflated through.
      const std::string_view head(reinterpret_cast<const char*>(out),
                                  sizeof out - stream.avail_out);
      if (!header && head.find('\0') != std::string_view::npos) {
        header = true;
        const std::size_t space = head.find(' ');
        if (space != std::string_view::npos &&
            std::strtoull(head.data() + space + 1, nullptr, 10) > largest) {
          inflateEnd(&stream);
          return common::Status::failure(store + ": the object " + git::hex(id) + " is too large",
                                         common::Failure::beyond_limit);
        }
      }
    } while (state == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    // Z_BUF_ERROR only says no progress was possible: if the last input byte filled out exactly,
    // the extra call gets it, and the next read carries on.
    if (state != Z_OK && state != Z_STREAM_END && state != Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  if (state != Z_STREAM_END) {
    return common::Status::failure(store + ": the object " + git::hex(id) + " is damaged (" + path +
                                   ")");
  }
  return {};
}

}  // namespace history::loose
