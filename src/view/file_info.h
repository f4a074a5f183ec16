#pragma once
// The time and size texts of a file row.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace view {

// Bytes in the largest unit of B, KB, MB, GB, TB that keeps the value below 1024 (TB takes
// any value), with one decimal and no space: 1023.0B, 1.2KB, 1024.0KB for 1024 * 1024 - 1.
std::string format_size(std::uint64_t bytes);

// A moment in local time as the list writes it, "%Y-%m-%d %H:%M", and "%Y-%m-%d %H:%M:%S"
// `to_the_second`; "unknown" for a year outside 1 to 9999 or a time that cannot be converted.
std::string format_time(std::time_t seconds, bool to_the_second = false);

// {time, size} of the file at `path`, following links: local time as "%Y-%m-%d %H:%M" and
// format_size of its size, {"unknown", "unknown"} for a time that cannot be written; nothing
// when the file is not there. Both come from one read of the file's status: every read costs
// a system call, a network home folder makes each a round trip, and a file removed between
// two reads would show its time and size in the colour of a missing file.
std::optional<std::pair<std::string, std::string>> file_row_info(const std::string& path);

}  // namespace view
