#include "history/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "history/git.h"
#include "history/leftovers.h"

namespace history::packing {

namespace {

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The names in a folder, without "." and "..".
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

struct Loose {
  git_oid id;
  std::string file;
};

std::vector<Loose> loose_objects(const std::string& store) {
  std::vector<Loose> found;
  const std::string objects = store + "/objects";
  for (const std::string& fan : names_in(objects)) {
    if (fan.size() != 2 || !is_hex(fan)) continue;
    for (const std::string& rest : names_in(objects + "/" + fan)) {
      if (rest.size() != GIT_OID_HEXSZ - 2 || !is_hex(rest)) continue;
      Loose loose{};
      const std::string hex = fan + rest;
      if (git_oid_fromstr(&loose.id, hex.c_str()) != 0) continue;
      loose.file = objects + "/" + fan + "/" + rest;
      found.push_back(std::move(loose));
    }
  }
  return found;
}

bool oid_less(const git_oid& a, const git_oid& b) {
  return git_oid_cmp(&a, &b) < 0;
}

// The ids a pack index (version 2) lists, in its sorted order; empty when it cannot be read.
std::vector<git_oid> index_ids(const std::string& idx) {
  std::vector<git_oid> ids;
  common::UniqueFd fd(::open(idx.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ids;
  unsigned char header[8 + 256 * 4];
  if (::pread(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return ids;
  }
  if (std::memcmp(header, "\377tOc\0\0\0\2", 8) != 0) return ids;
  const unsigned char* last = header + 8 + 255 * 4;
  const std::uint32_t count = (std::uint32_t{last[0]} << 24) | (std::uint32_t{last[1]} << 16) |
                              (std::uint32_t{last[2]} << 8) | std::uint32_t{last[3]};
  std::vector<unsigned char> raw(std::size_t{count} * GIT_OID_RAWSZ);
  if (!raw.empty() && ::pread(fd.get(), raw.data(), raw.size(), sizeof header) !=
                          static_cast<ssize_t>(raw.size())) {
    return ids;
  }
  ids.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    git_oid_fromraw(&ids[i], raw.data() + std::size_t{i} * GIT_OID_RAWSZ);
  }
  return ids;
}

struct Pack {
  std::string base;  // ".../objects/pack/pack-NAME", without ".pack" or ".idx"
  std::vector<git_oid> ids;
};

// Writes the objects `ids` as one new pack, on disk with its index when this returns, and
// gives its ids as the new index lists them.
common::Result<Pack> write_pack(git_repository* repo, const std::string& store,
                                const std::vector<git_oid>& ids) {
  using R = common::Result<Pack>;
  git_packbuilder* raw = nullptr;
  if (git_packbuilder_new(&raw, repo) != 0) return R::failure(git::failure(store, "packing"));
  git::PackBuilder builder(raw);
  git_packbuilder_set_threads(builder.get(), 1);
  for (const git_oid& id : ids) {
    if (git_packbuilder_insert(builder.get(), &id, nullptr) != 0) {
      return R::failure(git::failure(store, "packing object " + git::hex(id)));
    }
  }
  const std::string folder = store + "/objects/pack";
  if (git_packbuilder_write(builder.get(), folder.c_str(), 0, nullptr, nullptr) != 0) {
    return R::failure(git::failure(store, "writing a pack"));
  }
  Pack pack;
  pack.base = folder + "/pack-" + git_packbuilder_name(builder.get());
  pack.ids = index_ids(pack.base + ".idx");
  if (pack.ids.size() != git_packbuilder_object_count(builder.get())) {
    return R::failure(store + ": the new pack " + pack.base + ".pack cannot be read back");
  }
  // libgit2 has synced the pack and its index; their names in the folder must outlast a
  // power cut too before anything they replace is removed.
  if (auto synced = leftovers::sync_folder(folder); !synced) return synced.error();
  // The repository sees the new pack at once, so objects found only there are read from it.
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) == 0) {
    git_odb_refresh(odb);
    git_odb_free(odb);
  }
  return pack;
}

bool holds(const Pack& pack, const git_oid& id) {
  return std::binary_search(pack.ids.begin(), pack.ids.end(), id, oid_less);
}

common::Status roll_up(git_repository* repo, const std::string& store, std::size_t max_roll_up) {
  const std::string folder = store + "/objects/pack";
  struct Candidate {
    std::string base;
    std::vector<git_oid> ids;
  };
  std::vector<Candidate> packs;
  const std::vector<std::string> names = names_in(folder);
  for (const std::string& name : names) {
    const std::string_view view = name;
    if (view.size() < 4 || view.substr(view.size() - 4) != ".idx") continue;
    const std::string base = folder + "/" + name.substr(0, name.size() - 4);
    const std::string stem = name.substr(0, name.size() - 4);
    // A kept pack is someone's wish; and a pack without its data is not ours to judge.
    if (std::find(names.begin(), names.end(), stem + ".keep") != names.end()) continue;
    if (std::find(names.begin(), names.end(), stem + ".pack") == names.end()) continue;
    Candidate candidate{base, index_ids(base + ".idx")};
    if (candidate.ids.empty()) continue;
    packs.push_back(std::move(candidate));
  }
  std::sort(packs.begin(), packs.end(),
            [](const Candidate& a, const Candidate& b) { return a.ids.size() < b.ids.size(); });

  // The smallest packs join while the next is at most twice what they hold together.
  std::size_t joined = packs.empty() ? 0 : 1;
  std::size_t total = packs.empty() ? 0 : packs[0].ids.size();
  while (joined < packs.size() && packs[joined].ids.size() <= 2 * total &&
         total + packs[joined].ids.size() <= max_roll_up) {
    total += packs[joined].ids.size();
    ++joined;
  }
  if (joined < 2) return {};

  std::vector<git_oid> ids;
  ids.reserve(total);
  for (std::size_t i = 0; i < joined; ++i)
    ids.insert(ids.end(), packs[i].ids.begin(), packs[i].ids.end());
  auto written = write_pack(repo, store, ids);
  if (!written) return written.error();
  for (std::size_t i = 0; i < joined; ++i) {
    if (packs[i].base == written->base) continue;
    const bool all_held = std::all_of(packs[i].ids.begin(), packs[i].ids.end(),
                                      [&](const git_oid& id) { return holds(*written, id); });
    if (!all_held) continue;
    // The index goes first: a pack without its index is invisible, never half-read.
    for (const char* suffix : {".idx", ".rev", ".bitmap", ".pack"}) {
      ::unlink((packs[i].base + suffix).c_str());
    }
  }
  return {};
}

}  // namespace

std::size_t fan_out_folders(const std::string& store) {
  std::size_t count = 0;
  for (const std::string& fan : names_in(store + "/objects")) {
    if (fan.size() == 2 && is_hex(fan)) ++count;
  }
  return count;
}

common::Status pack_loose(git_repository* repo, const std::string& store, std::size_t max_roll_up) {
  const std::vector<Loose> loose = loose_objects(store);
  if (!loose.empty()) {
    std::vector<git_oid> ids;
    ids.reserve(loose.size());
    for (const Loose& object : loose) ids.push_back(object.id);
    auto written = write_pack(repo, store, ids);
    if (!written) return written.error();
    for (const Loose& object : loose) {
      if (holds(*written, object.id)) ::unlink(object.file.c_str());
    }
  }
  // Emptied fan-out folders go too, so that counting them tells how many objects are loose.
  const std::string objects = store + "/objects";
  for (const std::string& fan : names_in(objects)) {
    if (fan.size() == 2 && is_hex(fan)) ::rmdir((objects + "/" + fan).c_str());
  }
  return roll_up(repo, store, max_roll_up);
}

}  // namespace history::packing
