#pragma once
// File-system steps that the store needs, each reporting failures as a sentence.

#include <string>
#include <string_view>

#include "common/result.h"

namespace store {

// Creates `folder` and every missing folder above it; an existing folder is no error.
common::Status make_folders(const std::string& folder);

// Follows symbolic links at `path` (not in its folders) to the name that holds the data;
// a dangling link gives the name it points to.
std::string link_target(const std::string& path);

// Replaces the file at `path` with `content` so that an interruption leaves either the old
// or the new file: a temporary file beside the target, flushed to disk, then renamed over
// it. A symbolic link at `path` stays and its target is replaced. The file keeps its
// permission bits (and its owner where that can be kept); a new one gets `new_mode` less
// the umask.
common::Status replace_file(const std::string& path, std::string_view content, unsigned new_mode = 0666);

// Reads a whole file.
common::Status read_file(const std::string& path, std::string& content);

// Exists, following links (a dangling link does not exist).
bool exists(const std::string& path);

}  // namespace store
