#pragma once
// libgit2 as the history uses it: owned libgit2 objects, and libgit2's errors as the store's
// sentences; and the loose objects checked before libgit2 reads them.

#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace history::git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};

using Repository = std::unique_ptr<git_repository, Deleter<git_repository, git_repository_free>>;
using Commit = std::unique_ptr<git_commit, Deleter<git_commit, git_commit_free>>;
using Tree = std::unique_ptr<git_tree, Deleter<git_tree, git_tree_free>>;
using Blob = std::unique_ptr<git_blob, Deleter<git_blob, git_blob_free>>;
using TreeBuilder =
    std::unique_ptr<git_treebuilder, Deleter<git_treebuilder, git_treebuilder_free>>;
using Signature = std::unique_ptr<git_signature, Deleter<git_signature, git_signature_free>>;
using Odb = std::unique_ptr<git_odb, Deleter<git_odb, git_odb_free>>;
using OdbObject = std::unique_ptr<git_odb_object, Deleter<git_odb_object, git_odb_object_free>>;
using Config = std::unique_ptr<git_config, Deleter<git_config, git_config_free>>;
using Reflog = std::unique_ptr<git_reflog, Deleter<git_reflog, git_reflog_free>>;
using OdbStream = std::unique_ptr<git_odb_stream, Deleter<git_odb_stream, git_odb_stream_free>>;
using PackBuilder =
    std::unique_ptr<git_packbuilder, Deleter<git_packbuilder, git_packbuilder_free>>;

// Starts libgit2 once for the process; every store operation calls it before any
// other libgit2 function. Its object cache is turned off: walking a long branch would
// otherwise keep every commit read, and memory would grow with the history. Its syncing is
// turned on: every object file, pack, index and reference it writes is flushed to disk and
// its folder synced after the rename, so a power cut never leaves a reference naming an
// object that is not on disk. A library that cannot start fails every use of the store.
common::Status start();

// "STORE: WHAT: libgit2's last error", which is then cleared so no later failure takes it.
// Where libgit2 gives none, `system_error` (an errno the caller cleared before the failed
// call, so it is that call's) says the cause; errno itself may be left from any call before.
std::string failure(const std::string& store, const std::string& what, int system_error = 0);

// An object database of one backend alone, made by `make` (as git_odb_backend_loose or
// git_odb_backend_one_pack make one): the store's loose objects, or one of its packs. A
// failure says "STORE: reading WHAT".
common::Result<Odb> odb_of(const std::string& store, const std::string& what,
                           const std::function<int(git_odb_backend**)>& make);

// The order of ids in a sorted list.
inline bool less(const git_oid& a, const git_oid& b) {
  return git_oid_cmp(&a, &b) < 0;
}

// The ids of every object in `odb`, sorted.
common::Result<std::vector<git_oid>> ids_in(git_odb* odb, const std::string& store);

// The hex form of an id.
std::string hex(const git_oid& id);

}  // namespace history::git

// Loose objects checked before libgit2 reads them: the libgit2 of Debian 12 never returns
// from reading a loose object whose compressed stream is cut short, and a damaged store must
// give a message, not hang the program.
namespace history::loose {

// Where the loose object `id` is kept: "STORE/objects/12/3456...".
std::string path_of(const std::string& store, const git_oid& id);

// The loose objects of the store now, sorted, as libgit2's loose backend lists them.
common::Result<std::vector<git_oid>> ids(const std::string& store);

// Fails, naming the object, when the loose object `id` is there but its stream does not
// inflate to its end. Nothing there (packed, or missing) is left to libgit2. One whose header
// says it is larger than `largest` is not inflated further: beyond_limit.
common::Status check(const std::string& store, const git_oid& id,
                     std::uint64_t largest = UINT64_MAX);

}  // namespace history::loose
