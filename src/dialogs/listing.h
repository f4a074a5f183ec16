#pragma once
// Reading a folder for the file picker.

#include <optional>
#include <string>
#include <vector>

namespace dialogs {

struct ListedEntry {
  std::string name;
  bool folder = false;  // a folder, or a symbolic link that leads to one
  bool operator==(const ListedEntry&) const = default;
};

// Display order: folders first, then by name lower-cased with the Unicode default mapping
// and compared by code points. Names equal once lower-cased keep the order they came in.
void sort_listing(std::vector<ListedEntry>& listing);

// Every entry of `folder`, hidden ones included, but not "." and "..", in the order the
// system lists them; nothing when the folder cannot be listed.
std::optional<std::vector<ListedEntry>> list_folder(const std::string& folder);

}  // namespace dialogs
