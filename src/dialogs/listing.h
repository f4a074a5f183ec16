#pragma once
// Reading a folder for the file picker, and the path arithmetic it walks with.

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

// Is a folder, following symbolic links; a broken link or an unreadable kind is not.
bool counts_as_folder(const std::string& path);

// The parent taken from the text alone, not resolved; "/" is its own parent.
std::string parent_folder(const std::string& folder);

// The path of entry `name` of `folder`: the folder, "/", the name ("/name" at the root).
std::string entry_path(const std::string& folder, const std::string& name);

// The absolute canonical form: symbolic links and ".." followed. Unlike realpath it does
// not fail where part of the path does not exist; such parts are kept as written.
std::string resolve_path(const std::string& path);

}  // namespace dialogs
