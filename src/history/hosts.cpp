#include "history/hosts.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace history {

namespace {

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
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == '-') {
    return false;
  }
  if (name.find("..") != std::string_view::npos) return false;
  if (name.size() >= 5 && name.substr(name.size() - 5) == ".lock") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '.' || c == '_' || c == '-');
  });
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
  for (const auto& [ref, tip] : *fetched) {
    const std::string host = ref.substr(HOSTS_PREFIX.size());
    // A branch under this machine's own name came from someone else: never shown as ours.
    if (!valid_host_name(host) || host == own) continue;
    const std::size_t before = listing.versions.size();
    std::string damage;
    const common::Status walked = store.for_each_version_on(ref, host, matches, keep, &damage);
    if (!walked) damage = walked.message();
    if (!damage.empty()) {
      if (!listing.unreadable.empty()) listing.unreadable += "; ";
      listing.unreadable += host + ": " + damage;
    }
    if (listing.versions.size() > before) listing.hosts.push_back(host);
  }
  // Each machine's versions are newest first already; a stable sort keeps that order among
  // versions of the same second.
  std::stable_sort(listing.versions.begin(), listing.versions.end(),
                   [](const Version& a, const Version& b) { return a.time > b.time; });
  return listing;
}

}  // namespace history
