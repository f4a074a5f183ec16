#include "history/hosts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "common/files.h"
#include "history/git.h"

namespace history {

namespace {

constexpr const char* GONE_FILE = "stowly-gone";

// 9999-12-31 23:59:59 UTC: the last second a time of four-digit years shows.
constexpr std::int64_t LAST_SHOWN_TIME = 253402300799;

// The part of `path` below `home` ("/.vimrc" for "/home/ana/.vimrc" and "/home/ana"); nothing
// when it is not inside it. A home of "/" or none holds nothing: every path would be in it.
std::optional<std::string_view> inside_home(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home.empty() || home == "/" || home.front() != '/') return std::nullopt;
  if (path.size() <= home.size() + 1 || path.substr(0, home.size()) != home ||
      path[home.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(home.size());
}

}  // namespace

bool valid_host_name(std::string_view name) {
  // git's own name for the current branch is nobody's machine.
  if (name.empty() || name.size() > 255 || name.front() == '-' || name == "HEAD" ||
      name.find('/') != std::string_view::npos) {
    return false;
  }
  if (!git::start()) return false;
  int valid = 0;
  const std::string branch = "refs/heads/" + std::string(name);
  return git_reference_name_is_valid(&valid, branch.c_str()) == 0 && valid == 1;
}

std::string host_of(std::string_view branch) {
  return std::string(branch.substr(branch.rfind('/') + 1));
}

bool same_file(const Summary& recorded, std::string_view file, std::string_view home) {
  if (const auto there = inside_home(recorded.path, recorded.home)) {
    const auto here = inside_home(file, home);
    return here && *here == *there;
  }
  return recorded.path == file;
}

std::set<std::string> gone_from_remote(const std::string& store) {
  std::set<std::string> hosts;
  const auto text = common::read_file(store + "/" + GONE_FILE);
  if (!text) return hosts;
  for (std::size_t pos = 0; pos < text->size();) {
    const std::size_t end = std::min(text->find('\n', pos), text->size());
    if (end > pos) hosts.insert(text->substr(pos, end - pos));
    pos = end + 1;
  }
  return hosts;
}

common::Status note_gone(const std::string& store, const std::set<std::string>& hosts) {
  std::string text;
  for (const std::string& host : hosts) text += host + "\n";
  return common::replace_file(store + "/" + GONE_FILE, text, 0600);
}

common::Result<Listing> versions_everywhere(Store& store, const std::string& file,
                                            const std::string& home) {
  Listing listing;
  const std::string own = host_of(store.branch());
  const auto keep = [&listing](const Version& version) {
    listing.versions.push_back(version);
    return true;
  };
  if (auto walked = store.for_each_version(file, keep, &listing.unreadable); !walked) {
    if (walked.kind() != common::Failure::not_found) return walked.error();
  }
  if (!listing.versions.empty()) listing.hosts.push_back(own);

  auto fetched = store.references(std::string(HOSTS_PREFIX));
  if (!fetched) {
    if (!listing.unreadable.empty()) listing.unreadable += "; ";
    listing.unreadable += fetched.message();
    return listing;
  }
  const auto matches = [&](const Summary& summary) { return same_file(summary, file, home); };
  const std::set<std::string> gone = gone_from_remote(store.path());
  for (const auto& [ref, tip] : *fetched) {
    const std::string host = ref.substr(HOSTS_PREFIX.size());
    // A branch under this machine's own name came from someone else: never shown as ours.
    if (!valid_host_name(host) || host == own) continue;
    const std::size_t before = listing.versions.size();
    std::string damage;
    // Another machine's trailers are its word only: the size is the object's own, the lines
    // are counted here, and an entry that is not a regular file is no version.
    const auto keep_checked = [&](const Version& version) {
      auto size = store.size_of(version.commit, version.path);
      if (!size) return true;
      Version checked = version;
      checked.size = *size;
      checked.counted = false;
      return keep(checked);
    };
    const common::Status walked =
        store.for_each_version_on(ref, host, matches, keep_checked, &damage);
    if (!walked) damage = walked.message();
    if (!damage.empty()) {
      if (!listing.unreadable.empty()) listing.unreadable += "; ";
      listing.unreadable += host + ": " + damage;
    }
    if (listing.versions.size() > before) {
      listing.hosts.push_back(host);
      if (gone.count(host) != 0) listing.gone.insert(host);
    }
  }
  // Each machine's versions are newest first already; a stable sort keeps that order among
  // versions of the same second.
  // A time no calendar shows (a remote can write any) sorts last, never first.
  const auto known = [](const Version& v) {
    return v.time >= 0 && v.time <= LAST_SHOWN_TIME ? v.time : std::int64_t{-1};
  };
  std::stable_sort(listing.versions.begin(), listing.versions.end(),
                   [&known](const Version& a, const Version& b) { return known(a) > known(b); });
  return listing;
}

}  // namespace history
