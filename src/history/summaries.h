#pragma once
// What the history holds of each path on a branch, summed up to a tip and kept in the store,
// so a new window reads a long history's counts from one small file instead of walking it.
// The file ("stowly-summaries") holds the branch and the tip, then one record a path; every
// field ends with a NUL, since a path may hold any byte but that one.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace history {

// What the history holds of one path on this machine's branch.
struct PathSummary {
  std::size_t versions = 0;
  std::int64_t newest_time = 0;  // seconds since 1970, of the newest version
  std::string newest_commit;     // its commit's id; empty when there are no versions
};

struct Summed {
  git_oid tip{};
  std::unordered_map<std::string, PathSummary> paths;
};

// The summaries kept for `branch` in the store at `store`; nothing when there are none, or
// when the file is not what keep_summaries writes.
std::optional<Summed> read_summaries(const std::string& store, const std::string& branch);

// Keeps `summed` for `branch`. A store that cannot be written keeps none: they are only ever
// a shortcut past a walk.
void keep_summaries(const std::string& store, const std::string& branch, const Summed& summed);

}  // namespace history
