#include "view/file_info.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace view {

std::string format_size(std::uint64_t bytes) {
  static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
  // The unit is chosen before rounding, so 1024 * 1024 - 1 stays 1024.0KB. printf rounds the
  // binary value correctly, which sends the exact ties (quarters) to the even tenth.
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  for (; value >= 1024.0 && unit + 1 < std::size(UNITS); ++unit) value /= 1024.0;
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f%s", value, UNITS[unit]);
  return text.data();
}

std::string format_time(std::time_t seconds, bool to_the_second) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "unknown";
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 1 || year > 9999) return "unknown";
  // The year is written by hand: strftime's %Y does not pad years below 1000 to four digits.
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02d-%02d %02d:%02d:%02d", year, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // "YYYY-MM-DD HH:MM", then ":SS".
  return std::string(text.data(), to_the_second ? 19 : 16);
}

std::optional<std::pair<std::string, std::string>> file_row_info(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string time_text = format_time(st.st_mtim.tv_sec);
  if (time_text == "unknown") return std::pair{time_text, time_text};
  return std::pair{std::move(time_text), format_size(static_cast<std::uint64_t>(st.st_size))};
}

}  // namespace view
