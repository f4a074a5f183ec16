#pragma once
// The gzip container around raw deflate, streamed between file descriptors in pieces so a
// file of any size passes through a fixed amount of memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace safety::gzip {

// Bytes read and written per step, on both sides of the codec.
inline constexpr std::size_t PIECE = 128 * 1024;

// A piece-sized buffer left uninitialised, so only the pages actually used become resident:
// a small file costs little memory.
class PieceBuffer {
 public:
  PieceBuffer() : data_(std::make_unique_for_overwrite<unsigned char[]>(PIECE)) {}
  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  static constexpr std::size_t size() { return PIECE; }

 private:
  std::unique_ptr<unsigned char[]> data_;
};

// `text` (UTF-8) in Latin-1; nothing when a character is outside Latin-1 or a byte is not
// valid UTF-8.
std::optional<std::string> latin1_from_utf8(std::string_view text);

// Writes everything readable from `in` to `out` as one gzip member: level 9, FNAME only
// when `name` is given (already in Latin-1), no other optional field. Messages name
// `in_name` or `out_name`, whichever side failed.
common::Status compress(int in, const std::string& in_name, int out, const std::string& out_name,
                        const std::optional<std::string>& name, std::uint32_t mtime);

// Writes the content of every member of the gzip data in `in` to `out`, checking each
// member's CRC-32 and size. Damage is described after `in_name`; an empty input is damage.
common::Status decompress(int in, const std::string& in_name, int out, const std::string& out_name);

}  // namespace safety::gzip
