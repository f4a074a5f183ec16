#include "dialogs/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>

#include "common/paths.h"
#include "common/text.h"
#include "view/rows.h"

namespace dialogs {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

void sort_listing(std::vector<ListedEntry>& listing) {
  // Keys are worked out once per entry, not once per comparison.
  // By the code points of the lower-cased name, as the main list sorts names.
  std::vector<std::string> keys;
  keys.reserve(listing.size());
  for (const ListedEntry& entry : listing) {
    keys.push_back(view::code_point_key(common::to_lower(entry.name)));
  }

  std::vector<std::size_t> order(listing.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (listing[a].folder != listing[b].folder) return listing[a].folder;
    return keys[a] < keys[b];
  });

  std::vector<ListedEntry> sorted;
  sorted.reserve(listing.size());
  for (const std::size_t index : order) sorted.push_back(std::move(listing[index]));
  listing = std::move(sorted);
}

std::optional<std::vector<ListedEntry>> list_folder(const std::string& folder) {
  const DirHandle dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  const int fd = dirfd(dir.get());

  std::vector<ListedEntry> listing;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    bool folder_kind = entry->d_type == DT_DIR;
    // The kind from the listing is exact for everything but links and file systems that do
    // not report it; only those cost a stat.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder_kind = fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    listing.push_back({std::string(name), folder_kind});
  }
  return listing;
}

}  // namespace dialogs
