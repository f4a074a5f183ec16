#pragma once
// The record of which tracked file each /tmp backup belongs to, kept in a small file inside
// the store. Paths are byte strings of any kind, so each is written with its length:
// "CRC32 SIZE BACKUP-LENGTH SOURCE-LENGTH BACKUPSOURCE\n", the CRC-32 in 8 hex digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

struct BackupEntry {
  std::string backup;
  std::string source;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
};

std::string encode_backup_entries(const std::vector<BackupEntry>& entries);

// Nothing when the text is not what encode_backup_entries writes.
std::optional<std::vector<BackupEntry>> decode_backup_entries(std::string_view text);

}  // namespace history
