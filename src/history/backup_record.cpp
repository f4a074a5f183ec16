/*
 * Turns a list of backup records into text and back. The writer puts four space-separated numbers
 * before the raw bytes of both paths, and the reader takes those numbers off the front of a
 * shrinking view, then cuts the paths by their lengths. The reader is strict: one malformed record
 * makes the whole text count as unreadable.
 */
#include "history/backup_record.h"

#include <charconv>
#include <cstdio>

namespace history {

namespace {

// Reads a number in `base` up to the next space, and the space.
template <class T>
std::optional<T> take_number(std::string_view& text, int base) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + space, value, base);
  // A number that stops before the space, such as "12x", is refused like one too large for the
  // type.
  if (error != std::errc() || end != text.data() + space) return std::nullopt;
  text.remove_prefix(space + 1);
  return value;
}

}  // namespace

std::string encode_backup_entries(const std::vector<BackupEntry>& entries) {
  std::string text;
  for (const BackupEntry& entry : entries) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(entry.crc32));
    text += crc;
    // With the lengths written first, a path may itself hold spaces or newlines without confusing
    // the reader.
    text += ' ' + std::to_string(entry.size) + ' ' + std::to_string(entry.backup.size()) + ' ' +
            std::to_string(entry.source.size()) + ' ';
    text += entry.backup;
    text += entry.source;
    text += '\n';
  }
  return text;
}

std::optional<std::vector<BackupEntry>> decode_backup_entries(std::string_view text) {
  std::vector<BackupEntry> entries;
  while (!text.empty()) {
    BackupEntry entry;
    const auto crc = take_number<std::uint32_t>(text, 16);
    const auto size = take_number<std::uint64_t>(text, 10);
    const auto backup_length = take_number<std::size_t>(text, 10);
    const auto source_length = crc && size && backup_length ? take_number<std::size_t>(text, 10)
                                                            : std::optional<std::size_t>();
    // The first test keeps the subtraction from wrapping below zero. The ">=" reserves a byte for
    // the newline: with 13 bytes left and lengths 6 and 6, 6 is less than 7, so one byte remains
    // for front().
    if (!source_length || *backup_length > text.size() ||
        *source_length >= text.size() - *backup_length) {
      return std::nullopt;
    }
    entry.crc32 = *crc;
    entry.size = *size;
    entry.backup = std::string(text.substr(0, *backup_length));
    entry.source = std::string(text.substr(*backup_length, *source_length));
    text.remove_prefix(*backup_length + *source_length);
    if (text.front() != '\n') return std::nullopt;
    text.remove_prefix(1);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace history
