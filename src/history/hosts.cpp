#include "history/hosts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>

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
  std::istringstream lines(text ? *text : std::string());
  for (std::string host; std::getline(lines, host);) {
    if (!host.empty()) hosts.insert(host);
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
  const auto unreadable = [&listing](const std::string& cause) {
    listing.unreadable += (listing.unreadable.empty() ? "" : "; ") + cause;
  };
  const std::string own = host_of(store.branch());
  if (auto mine = store.versions(file, &listing.unreadable)) {
    listing.versions = std::move(*mine);
  } else if (mine.kind() != common::Failure::not_found) {
    return mine.error();
  }
  if (!listing.versions.empty()) listing.hosts.push_back(own);

  auto fetched = store.references(std::string(HOSTS_PREFIX));
  if (!fetched) {
    unreadable(fetched.message());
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
    const auto keep_checked = [&](Version version) {
      if (auto size = store.size_of(version.commit, version.path)) {
        version.size = *size;
        version.counted = false;
        listing.versions.push_back(std::move(version));
      }
      return true;
    };
    const common::Status walked =
        store.for_each_version_on(ref, host, matches, keep_checked, &damage);
    if (!walked) damage = walked.message();
    if (!damage.empty()) unreadable(host + ": " + damage);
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
