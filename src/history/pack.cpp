#include "history/pack.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/files.h"
#include "history/git.h"
#include "history/store.h"

namespace history::packing {

namespace {

using common::Result;
using common::Status;

// The share of the store's own packs one roll-up may rewrite at least.
constexpr std::uint64_t SHARE_ROLLED_UP = 16;

// The objects of the pack `pack` alone (a path without ".pack" or ".idx").
Result<git::Odb> pack_objects(const std::string& store, const std::string& pack) {
  return git::odb_of(store, pack + ".idx", [&](git_odb_backend** backend) {
    return git_odb_backend_one_pack(backend, (pack + ".idx").c_str());
  });
}

// Writes the objects `ids` as one new pack, on disk with its index when this returns, and
// gives the new pack's own objects, so that what it holds can be asked before anything it
// replaces is removed.
Result<std::pair<std::string, git::Odb>> write_pack(git_repository* repo, const std::string& store,
                                                    const std::vector<git_oid>& ids) {
  using R = Result<std::pair<std::string, git::Odb>>;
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
  // libgit2 has synced the pack and its index; their names in the folder must outlast a
  // power cut too before anything they replace is removed.
  if (auto synced = common::sync_folder(folder); !synced) return synced.error();
  // The repository finds the new pack by itself the first time an object is not where it
  // looked.
  std::string pack = folder + "/pack-" + git_packbuilder_name(builder.get());
  auto written = pack_objects(store, pack);
  if (!written) return written.error();
  return std::make_pair(std::move(pack), std::move(*written));
}

Status roll_up(git_repository* repo, const std::string& store, std::uint64_t max_roll_up) {
  struct Pack {
    std::string base;  // ".../objects/pack/pack-NAME", without ".pack" or ".idx"
    std::uint64_t size;
  };
  std::vector<Pack> packs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store + "/objects/pack", error)) {
    if (entry.path().extension() != ".pack") continue;
    const std::string base = (entry.path().parent_path() / entry.path().stem()).string();
    const std::uint64_t size = entry.file_size(error);
    // A kept pack is someone's wish; and a pack without its index is not ours to judge.
    if (!error && !common::exists(base + ".keep") && common::exists(base + ".idx")) {
      packs.push_back({base, size});
    }
  }
  std::sort(packs.begin(), packs.end(),
            [](const Pack& a, const Pack& b) { return a.size < b.size; });
  // A fixed limit would leave a new pack of about its size for good each time the store grows
  // by it: a limit that grows with the store keeps the packs few, the pause a share of it.
  std::uint64_t all = 0;
  for (const Pack& pack : packs) all += pack.size;
  max_roll_up = std::max(max_roll_up, all / SHARE_ROLLED_UP);

  // The smallest packs join while the next is at most twice what they hold together.
  std::size_t joined = 0;
  std::uint64_t total = 0;
  while (joined < packs.size() && (joined == 0 || (packs[joined].size <= 2 * total &&
                                                   total + packs[joined].size <= max_roll_up))) {
    total += packs[joined].size;
    ++joined;
  }
  if (joined < 2) return {};

  std::vector<std::vector<git_oid>> held;
  std::vector<git_oid> ids;
  for (std::size_t i = 0; i < joined; ++i) {
    auto odb = pack_objects(store, packs[i].base);
    if (!odb) return odb.error();
    auto listed = git::ids_in(odb->get(), store);
    if (!listed) return listed.error();
    // The pack builder reads each object whole: a pack holding one larger than any version
    // (fetched before fetched packs were kept) is kept from now on, never read again.
    for (const git_oid& id : *listed) {
      std::size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      if (git_odb_read_header(&size, &type, odb->get(), &id) != 0) {
        return Status::failure(git::failure(store, "reading " + git::hex(id)));
      }
      if (size > MAX_CONTENT) {
        return common::replace_file(packs[i].base + ".keep", "too large to pack again\n", 0600);
      }
    }
    ids.insert(ids.end(), listed->begin(), listed->end());
    held.push_back(std::move(*listed));
  }
  auto written = write_pack(repo, store, ids);
  if (!written) return written.error();
  for (std::size_t i = 0; i < joined; ++i) {
    const auto in_new = [&written](const git_oid& id) {
      return git_odb_exists(written->second.get(), &id) == 1;
    };
    if (packs[i].base == written->first || !std::all_of(held[i].begin(), held[i].end(), in_new)) {
      continue;
    }
    // The index goes first: a pack without its index is invisible, never half-read.
    for (const char* suffix : {".idx", ".rev", ".bitmap", ".pack"}) {
      ::unlink((packs[i].base + suffix).c_str());
    }
  }
  return {};
}

}  // namespace

std::size_t loose_count(const std::string& store) {
  const auto ids = loose::ids(store);
  return ids ? ids->size() : 0;
}

Status pack_loose(git_repository* repo, const std::string& store, std::size_t least,
                  std::uint64_t max_roll_up) {
  const auto ids = loose::ids(store);
  if (!ids) return ids.error();
  if (ids->empty() || ids->size() < least) return {};
  // The pack builder reads every object it packs, whole: one larger than any content the
  // store records is left as it is, so packing's memory stays bounded.
  std::vector<git_oid> packed;
  for (const git_oid& id : *ids) {
    auto sound = loose::check(store, id, MAX_CONTENT);
    if (sound) packed.push_back(id);
    if (!sound && sound.kind() != common::Failure::beyond_limit) return sound;
  }
  if (packed.empty()) return {};
  auto written = write_pack(repo, store, packed);
  if (!written) return written.error();
  for (const git_oid& id : packed) {
    if (git_odb_exists(written->second.get(), &id) != 1) continue;
    const std::string path = loose::path_of(store, id);
    ::unlink(path.c_str());
    // An emptied fan-out folder goes too, so that listing the loose objects stays short.
    ::rmdir(path.substr(0, path.rfind('/')).c_str());
  }
  return roll_up(repo, store, max_roll_up);
}

}  // namespace history::packing
