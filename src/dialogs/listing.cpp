#include "dialogs/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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
  // By the code points of the lower-cased name, as the main list sorts names; each key is
  // worked out once per entry, not once per comparison.
  std::vector<std::pair<std::string, ListedEntry>> keyed;
  keyed.reserve(listing.size());
  for (ListedEntry& entry : listing) {
    keyed.emplace_back(view::code_point_key(common::to_lower(entry.name)), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.folder != b.second.folder) return a.second.folder;
    return a.first < b.first;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) listing[i] = std::move(keyed[i].second);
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
