/*
 * Wraps the libgit2 calls the history shares and checks loose object files with zlib alone. Object
 * databases are built around a single backend, so a listing covers just that backend's objects.
 * Starting the library comes before a database is made, and libgit2 failures become one sentence
 * through a shared helper that also clears the library's last error. The loose object check goes
 * to the file itself and inflates it without keeping the contents.
 */
#include "history/git.h"

#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/files.h"

namespace history::git {

common::Status start() {
  // The static initialiser runs once, even with several threads, and its outcome is kept: an empty
  // string for success, otherwise the message that each later call returns again.
  static const std::string refused = [] {
    if (git_libgit2_init() < 0) {
      const git_error* error = git_error_last();
      return std::string("the git library could not start") +
             (error != nullptr && error->message != nullptr ? std::string(": ") + error->message
                                                            : std::string());
    }
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // The store is ours alone: no git configuration of the user's or the system's changes how
    // it is written, and one that cannot be read (a HOME this user may not enter) never stops
    // the history.
    for (const git_config_level_t level : {GIT_CONFIG_LEVEL_PROGRAMDATA, GIT_CONFIG_LEVEL_SYSTEM,
                                           GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    }
    return std::string();
  }();
  return refused.empty() ? common::Status() : common::Status::failure(refused);
}

std::string failure(const std::string& store, const std::string& what, int system_error) {
  const git_error* error = git_error_last();
  // An error with an empty message counts as none, so the errno text can still give the cause.
  const char* cause = error != nullptr && error->message != nullptr && error->message[0] != '\0'
                          ? error->message
                          : (system_error != 0 ? std::strerror(system_error) : nullptr);
  std::string message = store + ": " + what + (cause != nullptr ? ": " + std::string(cause) : "");
  // The cause may point into libgit2's own error, so it is copied into the message before this
  // clears it.
  git_error_clear();
  return message;
}

common::Result<Odb> odb_of(const std::string& store, const std::string& what,
                           const std::function<int(git_odb_backend**)>& make) {
  const auto failed = [&] {
    return common::Result<Odb>::failure(failure(store, "reading " + what));
  };
  // Reached before anything else of the library's when packing a store that was never opened.
  if (common::Status started = start(); !started) return started.error();
  git_odb* raw = nullptr;
  if (git_odb_new(&raw) != 0) return failed();
  Odb odb(raw);
  git_odb_backend* backend = nullptr;
  if (make(&backend) != 0) return failed();
  if (git_odb_add_backend(odb.get(), backend, 1) != 0) {
    // The database takes ownership of the backend only when adding succeeds; until then it has to
    // be freed here. Once added, it is freed with the database.
    backend->free(backend);
    return failed();
  }
  return odb;
}

common::Result<std::vector<git_oid>> ids_in(git_odb* odb, const std::string& store) {
  std::vector<git_oid> ids;
  const auto add = [](const git_oid* id, void* found) {
    // The callback is a plain C function pointer and cannot capture, so the vector travels through
    // the untyped argument. Returning 0 keeps the walk going.
    static_cast<std::vector<git_oid>*>(found)->push_back(*id);
    return 0;
  };
  if (git_odb_foreach(odb, add, &ids) != 0) {
    return common::Result<std::vector<git_oid>>::failure(failure(store, "listing objects"));
  }
  std::sort(ids.begin(), ids.end(), less);
  return ids;
}

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

}  // namespace history::git

namespace history::loose {

std::string path_of(const std::string& store, const git_oid& id) {
  const std::string hex = git::hex(id);
  return store + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

common::Result<std::vector<git_oid>> ids(const std::string& store) {
  const auto odb = git::odb_of(store, "the loose objects", [&](git_odb_backend** backend) {
    // The -1 and the zeros leave compression, syncing and file modes at libgit2's defaults; they
    // concern writing, and this database is only listed.
    return git_odb_backend_loose(backend, (store + "/objects").c_str(), -1, 0, 0, 0);
  });
  if (!odb) return odb.error();
  return git::ids_in(odb->get(), store);
}

common::Status check(const std::string& store, const git_oid& id, std::uint64_t largest) {
  const std::string path = path_of(store, id);
  // A symbolic link in the object's place is not followed: the open fails and is reported as a
  // system error.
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
  // Both buffers are reused for each piece, so memory stays the same however large the object is.
  while (state != Z_STREAM_END) {
    const ssize_t n = ::read(fd.get(), in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both leave the loop with the stream unfinished, so an empty or
    // cut file is reported as damaged below.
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
      // Only the first NUL ends the header; later ones belong to the contents, hence the flag.
      // With `largest` at 100, a header of "blob 250" stops the check here.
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
    // Z_BUF_ERROR only says that no progress was possible, as when the output filled exactly as
    // the input ran out, so the next piece is read. Other errors end the check.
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
