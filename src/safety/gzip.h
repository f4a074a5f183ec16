#pragma once
// The gzip container, streamed between file descriptors in pieces so a file of any size
// passes through a fixed amount of memory. zlib writes and checks the container; only what
// it leaves to its caller (several members, zero padding between them) is done here.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How a long pass may be watched and stopped.
struct Watch {
  // A termination signal ends the pass early ("interrupted"); a pass that must not stop
  // halfway, such as writing a restore, turns this off.
  bool stop_on_signal = true;
  // Told between pieces how many input bytes have been taken; false cancels the pass, which
  // then fails with the kind `cancelled`.
  std::function<bool(std::uint64_t taken)> progress;
};

// Writes everything readable from `in` to `out` as one gzip member: level 9, FNAME only
// when `name` is given (already in Latin-1), no other optional field. Messages name
// `in_name` or `out_name`, whichever side failed.
common::Status compress(int in, const std::string& in_name, int out, const std::string& out_name,
                        const std::optional<std::string>& name, std::uint32_t mtime,
                        const Watch& watch = {});

// Takes decompressed content piece by piece; a failure it gives (a write refused, a limit
// passed) ends the pass with that failure as it is.
using Sink = std::function<common::Status(const unsigned char* data, std::size_t size)>;

// Reads the gzip data in `in` from where it stands to its end and hands the content of
// every member, in order, to `sink`, checking each member's CRC-32 and size. Damage is
// described after `in_name`; an empty input is damage.
common::Status decompress(int in, const std::string& in_name, const Sink& sink,
                          const Watch& watch = {});

}  // namespace safety::gzip
