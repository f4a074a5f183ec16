#pragma once
// libgit2 as the history module's own sources use it: its functions, loaded when the history
// is first used, owned libgit2 objects, and libgit2's errors as the store's sentences.

#include <git2.h>

#include <memory>
#include <string>

#include "common/result.h"

// Every libgit2 function the store calls. libgit2 and what it pulls in (TLS, SSH, Kerberos)
// would cost every start several milliseconds at load time, most of all those that never
// touch the history, so the library is opened by `git::start` and these are its addresses.
#define STOWLY_LIBGIT2_FUNCTIONS(X) \
  X(git_commit_create)              \
  X(git_commit_free)                \
  X(git_commit_lookup)              \
  X(git_commit_message)             \
  X(git_commit_parent_id)           \
  X(git_commit_parentcount)         \
  X(git_commit_tree)                \
  X(git_commit_tree_id)             \
  X(git_error_last)                 \
  X(git_libgit2_init)               \
  X(git_libgit2_opts)               \
  X(git_odb_foreach)                \
  X(git_odb_free)                   \
  X(git_odb_hash)                   \
  X(git_odb_object_data)            \
  X(git_odb_object_free)            \
  X(git_odb_object_size)            \
  X(git_odb_object_type)            \
  X(git_odb_open_wstream)           \
  X(git_odb_read)                   \
  X(git_odb_read_header)            \
  X(git_odb_refresh)                \
  X(git_odb_stream_finalize_write)  \
  X(git_odb_stream_free)            \
  X(git_odb_stream_write)           \
  X(git_oid_cmp)                    \
  X(git_oid_equal)                  \
  X(git_oid_fromraw)                \
  X(git_oid_fromstr)                \
  X(git_oid_fromstrn)               \
  X(git_oid_tostr)                  \
  X(git_packbuilder_free)           \
  X(git_packbuilder_insert)         \
  X(git_packbuilder_name)           \
  X(git_packbuilder_new)            \
  X(git_packbuilder_object_count)   \
  X(git_packbuilder_set_threads)    \
  X(git_packbuilder_write)          \
  X(git_reference_create)           \
  X(git_reference_create_matching)  \
  X(git_reference_foreach_glob)     \
  X(git_reference_free)             \
  X(git_reference_name_is_valid)    \
  X(git_reference_name_to_id)       \
  X(git_repository_free)            \
  X(git_repository_init_ext)        \
  X(git_repository_odb)             \
  X(git_repository_open_ext)        \
  X(git_signature_free)             \
  X(git_signature_new)              \
  X(git_tree_entry_byname)          \
  X(git_tree_entry_id)              \
  X(git_tree_entry_type)            \
  X(git_tree_free)                  \
  X(git_tree_id)                    \
  X(git_tree_lookup)                \
  X(git_treebuilder_free)           \
  X(git_treebuilder_get)            \
  X(git_treebuilder_insert)         \
  X(git_treebuilder_new)            \
  X(git_treebuilder_write)

namespace history {

// Named as libgit2 names them, so that calls read as libgit2's; inside `history` they hide
// the library's declarations. Null until `git::start` has succeeded.
#define STOWLY_DECLARE_LIBGIT2(name) extern decltype(&::name) name;
STOWLY_LIBGIT2_FUNCTIONS(STOWLY_DECLARE_LIBGIT2)
#undef STOWLY_DECLARE_LIBGIT2

}  // namespace history

namespace history::git {

template <class T, void (*&Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};

using Repository = std::unique_ptr<git_repository, Deleter<git_repository, git_repository_free>>;
using Reference = std::unique_ptr<git_reference, Deleter<git_reference, git_reference_free>>;
using Commit = std::unique_ptr<git_commit, Deleter<git_commit, git_commit_free>>;
using Tree = std::unique_ptr<git_tree, Deleter<git_tree, git_tree_free>>;
using TreeBuilder =
    std::unique_ptr<git_treebuilder, Deleter<git_treebuilder, git_treebuilder_free>>;
using Signature = std::unique_ptr<git_signature, Deleter<git_signature, git_signature_free>>;
using Odb = std::unique_ptr<git_odb, Deleter<git_odb, git_odb_free>>;
using OdbObject = std::unique_ptr<git_odb_object, Deleter<git_odb_object, git_odb_object_free>>;
using OdbStream = std::unique_ptr<git_odb_stream, Deleter<git_odb_stream, git_odb_stream_free>>;
using PackBuilder =
    std::unique_ptr<git_packbuilder, Deleter<git_packbuilder, git_packbuilder_free>>;

// Loads and starts libgit2 once for the process; every store operation calls it before any
// other libgit2 function. Its object cache is turned off: walking a long branch would
// otherwise keep every commit read, and memory would grow with the history. Its syncing is
// turned on: every object file, pack, index and reference it writes is flushed to disk and
// its folder synced after the rename, so a power cut never leaves a reference naming an
// object that is not on disk.
common::Status start();

// "STORE: WHAT: libgit2's last error".
std::string failure(const std::string& store, const std::string& what);

// The hex form of an id.
std::string hex(const git_oid& id);

}  // namespace history::git
