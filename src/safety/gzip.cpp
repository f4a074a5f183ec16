#include "safety/gzip.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/signals.h"
#include "common/text.h"

namespace safety::gzip {

namespace {

constexpr unsigned char ID1 = 0x1f;
constexpr unsigned char ID2 = 0x8b;
constexpr unsigned char CM_DEFLATE = 8;
constexpr unsigned char FRESERVED = 0xe0;
constexpr unsigned char OS_UNKNOWN = 255;
// zlib's gzip mode: a 15-bit window, plus 16 for the gzip wrapper instead of zlib's own.
constexpr int GZIP_WINDOW_BITS = 15 + 16;

common::Status failure(const std::string& name, const std::string& what) {
  return common::Status::failure(name + ": " + what);
}

common::Status os_failure(const std::string& name, int error_number) {
  return common::Status::failure(common::os_error(name, error_number));
}

ssize_t read_some(int fd, unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Between pieces: whether the pass is to stop, and how.
common::Status check_watch(const Watch& watch, std::uint64_t taken, const std::string& name) {
  if (watch.stop_on_signal && common::termination_signal() != 0) {
    return failure(name, "interrupted");
  }
  if (watch.progress && !watch.progress(taken)) {
    return common::Status::failure(name + ": cancelled", common::Failure::cancelled);
  }
  return {};
}

// Buffered reading that lets the member check look at the first bytes of a member before
// inflate takes them.
class Source {
 public:
  explicit Source(int fd) : fd_(fd) {}

  // True when at least one byte is available; false at the end of the data or on a read
  // error, which `error` then gives.
  bool fill() { return pos_ < end_ || read_more(); }

  // Makes up to `count` bytes available in one run; gives how many are.
  std::size_t peek(std::size_t count) {
    if (end_ - pos_ < count && pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ - pos_ < count && read_more()) {
    }
    return std::min(count, end_ - pos_);
  }

  const unsigned char* data() const { return buffer_.data() + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void consume(std::size_t n) { pos_ += n; }
  int error() const { return error_; }
  // Bytes consumed so far.
  std::uint64_t taken() const { return total_ - (end_ - pos_); }

 private:
  // Appends what one read gives after the bytes still held.
  bool read_more() {
    if (done_) return false;
    if (pos_ == end_) pos_ = end_ = 0;
    const ssize_t n = read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n <= 0) {
      done_ = true;
      error_ = n < 0 ? errno : 0;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    total_ += static_cast<std::uint64_t>(n);
    return true;
  }

  int fd_;
  PieceBuffer buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t total_ = 0;  // bytes read so far
  bool done_ = false;
  int error_ = 0;
};

// zlib's words for what it found wrong, in ours.
std::string describe_inflate_error(const char* message) {
  const std::string text = message != nullptr ? message : "";
  if (text == "incorrect data check") return "CRC-32 mismatch";
  if (text == "incorrect length check") return "size mismatch";
  if (text == "header crc mismatch") return "header CRC mismatch";
  return "corrupt compressed data" + (text.empty() ? std::string() : " (" + text + ")");
}

class Decoder {
 public:
  Decoder(int in, const std::string& in_name, const Sink& sink, const Watch& watch)
      : source_(in), in_name_(in_name), sink_(sink), watch_(watch) {}
  ~Decoder() {
    if (started_) inflateEnd(&stream_);
  }

  common::Status run() {
    if (!started_) return damage("cannot start the decompressor");
    for (bool first = true;; first = false) {
      if (!first && !skip_padding()) {
        if (source_.error() != 0) return os_failure(in_name_, source_.error());
        return {};
      }
      if (auto status = check_member_start(first); !status) return status;
      if (auto status = inflate_member(); !status) return status;
    }
  }

 private:
  common::Status damage(const std::string& what) const { return failure(in_name_, what); }
  common::Status cut_short() const {
    if (source_.error() != 0) return os_failure(in_name_, source_.error());
    return damage("data cut short");
  }

  // Zero bytes after a member are padding; true when something else follows them.
  bool skip_padding() {
    while (source_.fill()) {
      const unsigned char* data = source_.data();
      const std::size_t available = source_.available();
      const std::size_t zeros = static_cast<std::size_t>(
          std::find_if(data, data + available, [](unsigned char c) { return c != 0; }) - data);
      source_.consume(zeros);
      if (zeros < available) return true;
    }
    return false;
  }

  // What zlib would only call a bad header: whether this is gzip at all, a method other than
  // deflate, reserved flags. The bytes stay for inflate to read.
  common::Status check_member_start(bool first) {
    const char* not_a_member = first ? "not gzip data" : "unexpected data after the gzip data";
    const std::size_t have = source_.peek(4);
    const unsigned char* bytes = source_.data();
    if (have == 0) return first && source_.error() == 0 ? damage("empty file") : cut_short();
    if (bytes[0] != ID1) return damage(not_a_member);
    if (have < 2) return cut_short();
    if (bytes[1] != ID2) return damage(not_a_member);
    if (have < 3) return cut_short();
    if (bytes[2] != CM_DEFLATE) {
      return damage("unknown compression method " + std::to_string(bytes[2]));
    }
    if (have < 4) return cut_short();
    if ((bytes[3] & FRESERVED) != 0) return damage("unknown header flags");
    return {};
  }

  // Inflates one member, header and trailer included; zlib checks the header CRC, the
  // CRC-32 and the size.
  common::Status inflate_member() {
    z_stream& stream = stream_;
    inflateReset(&stream);
    bool output_full = false;
    for (;;) {
      if (auto status = check_watch(watch_, source_.taken(), in_name_); !status) return status;
      // A full output buffer may still hold back output for input already taken.
      if (!source_.fill() && !output_full) return cut_short();
      const std::size_t offered = source_.available();
      stream.next_in = const_cast<Bytef*>(source_.data());
      stream.avail_in = static_cast<uInt>(offered);
      stream.next_out = output_.data();
      stream.avail_out = static_cast<uInt>(output_.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      source_.consume(offered - stream.avail_in);
      const std::size_t produced = output_.size() - stream.avail_out;
      output_full = stream.avail_out == 0;
      if (produced > 0) {
        if (common::Status taken = sink_(output_.data(), produced); !taken) return taken;
      }
      switch (status) {
        case Z_STREAM_END:
          return {};
        case Z_OK:
          break;
        case Z_BUF_ERROR:
          // Given input and room, inflate always moves; standing still means it never will.
          if (produced == 0 && stream.avail_in == offered && offered > 0) {
            return damage("corrupt compressed data");
          }
          if (offered == 0) return cut_short();
          break;
        case Z_MEM_ERROR:
          return damage("out of memory");
        default:
          return damage(describe_inflate_error(stream.msg));
      }
    }
  }

  Source source_;
  const std::string& in_name_;
  const Sink& sink_;
  const Watch& watch_;
  PieceBuffer output_;
  z_stream stream_{};
  const bool started_ = inflateInit2(&stream_, GZIP_WINDOW_BITS) == Z_OK;
};

}  // namespace

std::optional<std::string> latin1_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const common::Char c = common::decode_at(text, pos);
    // A zero byte would end the header's name field early.
    if (c.raw || c.code == 0 || c.code > 0xFF) return std::nullopt;
    out += static_cast<char>(c.code);
    pos += c.size;
  }
  return out;
}

common::Status compress(int in, const std::string& in_name, int out, const std::string& out_name,
                        const std::optional<std::string>& name, std::uint32_t mtime,
                        const Watch& watch) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, GZIP_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return failure(out_name, "cannot start the compressor");
  }
  const std::unique_ptr<z_stream, int (*)(z_streamp)> ended(&stream, deflateEnd);

  // zlib writes XFL 2 at level 9 by itself, and no field that is not set here.
  gz_header header{};
  header.time = mtime;
  header.os = OS_UNKNOWN;
  std::string name_field = name.value_or(std::string());
  header.name = name ? reinterpret_cast<Bytef*>(name_field.data()) : Z_NULL;
  if (deflateSetHeader(&stream, &header) != Z_OK) return failure(out_name, "compressor failed");

  PieceBuffer input;
  PieceBuffer output;
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  // Output is written only in whole pieces until the end, so small deflate steps do not
  // become small writes.
  const auto write_output = [&]() {
    common::Status written =
        common::write_all(out, out_name, output.data(), output.size() - stream.avail_out);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    return written;
  };

  std::uint64_t taken = 0;
  for (bool finished = false; !finished;) {
    if (auto status = check_watch(watch, taken, in_name); !status) return status;
    const ssize_t n = read_some(in, input.data(), input.size());
    if (n < 0) return os_failure(in_name, errno);
    taken += static_cast<std::uint64_t>(n);
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(n);
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const int status = deflate(&stream, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return failure(out_name, "compressor failed");
      }
      finished = status == Z_STREAM_END;
      if (stream.avail_out == 0) {
        if (common::Status written = write_output(); !written) return written;
        if (!finished) continue;
      }
      // Room left means the input was taken whole, or the stream has ended.
      break;
    }
  }
  return write_output();
}

common::Status decompress(int in, const std::string& in_name, const Sink& sink,
                          const Watch& watch) {
  return Decoder(in, in_name, sink, watch).run();
}

}  // namespace safety::gzip
