#pragma once
// File paths are byte strings exactly as the file system has them; nothing here
// normalises a stored path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common {

// The components of `path` in order, without the empty and "." ones; ".." stays where it is.
std::vector<std::string_view> path_parts(std::string_view path);

// The last component, after empty and "." components are dropped ("/a//b/./c.conf" -> "c.conf").
std::string base_name(std::string_view path);

// The path without its last component, by the same rules: "/a//b/./c.conf" -> "/a/b",
// "/x.conf" -> "/", "x.conf" -> ".".
std::string folder_of(std::string_view path);

// `folder` and `name` with exactly one "/" between them.
std::string join(std::string_view folder, std::string_view name);

// HOME when it is set and not empty, else the user database's home folder of the current
// user; a failure says why neither could be had.
Result<std::string> home_folder();

// A leading "~" or "~user" replaced by that home folder; anything else unchanged.
std::string expand_tilde(const std::string& path);

}  // namespace common
