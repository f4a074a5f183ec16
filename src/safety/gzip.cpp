#include "safety/gzip.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/signals.h"

namespace safety::gzip {

namespace {

constexpr unsigned char ID1 = 0x1f;
constexpr unsigned char ID2 = 0x8b;
constexpr unsigned char CM_DEFLATE = 8;
constexpr unsigned char FHCRC = 0x02;
constexpr unsigned char FEXTRA = 0x04;
constexpr unsigned char FNAME = 0x08;
constexpr unsigned char FCOMMENT = 0x10;
constexpr unsigned char FRESERVED = 0xe0;
constexpr unsigned char XFL_SLOWEST = 2;
constexpr unsigned char OS_UNKNOWN = 255;

common::Status failure(const std::string& name, const std::string& what) {
  return common::Status::failure(name + ": " + what);
}

common::Status os_failure(const std::string& name, int error_number) {
  return common::Status::failure(common::os_error(name, error_number));
}

// A termination signal interrupts a long copy rather than making the user wait it out.
bool retry_after(int error_number) {
  return error_number == EINTR && common::termination_signal() == 0;
}

ssize_t read_some(int fd, unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || !retry_after(errno)) return n;
  }
}

// 0, or the errno of the write that failed.
int write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (retry_after(errno)) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void put_le32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t crc_of(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&stream_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Buffered reading that lets the header parser take single bytes and inflate take spans.
class Source {
 public:
  explicit Source(int fd) : fd_(fd) {}

  // True when at least one byte is available; false at the end of the data or on a read
  // error, which `error` then gives.
  bool fill() {
    if (pos_ < end_) return true;
    if (done_) return false;
    const ssize_t n = read_some(fd_, buffer_.data(), buffer_.size());
    if (n <= 0) {
      done_ = true;
      error_ = n < 0 ? errno : 0;
      return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
  const unsigned char* data() const { return buffer_.data() + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void consume(std::size_t n) { pos_ += n; }
  int error() const { return error_; }

 private:
  int fd_;
  PieceBuffer buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  int error_ = 0;
};

class Decoder {
 public:
  Decoder(int in, const std::string& in_name, int out, const std::string& out_name)
      : source_(in), in_name_(in_name), out_(out), out_name_(out_name) {}

  common::Status run() {
    if (!inflater_.ok()) return failure(in_name_, "cannot start the decompressor");
    for (bool first = true;; first = false) {
      if (!first && !skip_padding()) {
        if (source_.error() != 0) return os_failure(in_name_, source_.error());
        return {};
      }
      if (auto status = read_header(first); !status) return status;
      std::uint32_t crc = 0;
      std::uint32_t size = 0;
      if (auto status = inflate_member(crc, size); !status) return status;
      if (auto status = check_trailer(crc, size); !status) return status;
    }
  }

 private:
  common::Status damage(const std::string& what) const { return failure(in_name_, what); }
  common::Status cut_short() const {
    if (source_.error() != 0) return os_failure(in_name_, source_.error());
    return damage("data cut short");
  }

  // Header bytes pass through the running CRC that FHCRC checks.
  bool take(unsigned char& byte) {
    if (!source_.fill()) return false;
    byte = *source_.data();
    header_crc_ = crc_of(header_crc_, source_.data(), 1);
    source_.consume(1);
    return true;
  }
  bool skip(std::size_t count) {
    while (count > 0) {
      if (!source_.fill()) return false;
      const std::size_t n = std::min(count, source_.available());
      header_crc_ = crc_of(header_crc_, source_.data(), n);
      source_.consume(n);
      count -= n;
    }
    return true;
  }
  bool skip_zero_terminated() {
    for (;;) {
      if (!source_.fill()) return false;
      const void* zero = std::memchr(source_.data(), 0, source_.available());
      const std::size_t n =
          zero != nullptr
              ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - source_.data()) +
                    1
              : source_.available();
      header_crc_ = crc_of(header_crc_, source_.data(), n);
      source_.consume(n);
      if (zero != nullptr) return true;
    }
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

  common::Status read_header(bool first) {
    header_crc_ = crc_of(0, nullptr, 0);
    const char* not_a_member = first ? "not gzip data" : "unexpected data after the gzip data";
    unsigned char id1 = 0, id2 = 0, method = 0, flags = 0;
    if (!take(id1)) return first && source_.error() == 0 ? damage("empty file") : cut_short();
    if (id1 != ID1) return damage(not_a_member);
    if (!take(id2)) return cut_short();
    if (id2 != ID2) return damage(not_a_member);
    if (!take(method)) return cut_short();
    if (method != CM_DEFLATE) return damage("unknown compression method " + std::to_string(method));
    if (!take(flags)) return cut_short();
    if ((flags & FRESERVED) != 0) return damage("unknown header flags");
    if (!skip(6)) return cut_short();  // MTIME, XFL, OS
    if ((flags & FEXTRA) != 0) {
      unsigned char low = 0, high = 0;
      if (!take(low) || !take(high) || !skip(static_cast<std::size_t>(low | high << 8))) {
        return cut_short();
      }
    }
    if ((flags & FNAME) != 0 && !skip_zero_terminated()) return cut_short();
    if ((flags & FCOMMENT) != 0 && !skip_zero_terminated()) return cut_short();
    if ((flags & FHCRC) != 0) {
      const std::uint32_t expected = header_crc_ & 0xffff;
      unsigned char low = 0, high = 0;
      if (!take(low) || !take(high)) return cut_short();
      if ((low | static_cast<std::uint32_t>(high) << 8) != expected) {
        return damage("header CRC mismatch");
      }
    }
    return {};
  }

  common::Status inflate_member(std::uint32_t& crc, std::uint32_t& size) {
    z_stream& stream = inflater_.stream();
    inflateReset(&stream);
    crc = crc_of(0, nullptr, 0);
    for (;;) {
      if (common::termination_signal() != 0) return damage("interrupted");
      if (!source_.fill()) return cut_short();
      const std::size_t offered = source_.available();
      stream.next_in = const_cast<Bytef*>(source_.data());
      stream.avail_in = static_cast<uInt>(offered);
      stream.next_out = output_.data();
      stream.avail_out = static_cast<uInt>(output_.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      source_.consume(offered - stream.avail_in);
      const std::size_t produced = output_.size() - stream.avail_out;
      crc = crc_of(crc, output_.data(), produced);
      size += static_cast<std::uint32_t>(produced);
      if (const int error = write_all(out_, output_.data(), produced); error != 0) {
        return os_failure(out_name_, error);
      }
      switch (status) {
        case Z_STREAM_END:
          return {};
        case Z_OK:
          break;
        case Z_BUF_ERROR:
          // Given input and room, inflate always moves; standing still means it never will.
          if (produced == 0 && stream.avail_in == offered) return damage("corrupt compressed data");
          break;
        case Z_MEM_ERROR:
          return damage("out of memory");
        default:
          return damage(std::string("corrupt compressed data") +
                        (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : ""));
      }
    }
  }

  common::Status check_trailer(std::uint32_t crc, std::uint32_t size) {
    unsigned char trailer[8];
    for (unsigned char& byte : trailer) {
      if (!take(byte)) return cut_short();
    }
    const auto le32 = [&](int at) {
      std::uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = value << 8 | trailer[at + i];
      return value;
    };
    if (le32(0) != crc) return damage("CRC-32 mismatch");
    if (le32(4) != size) return damage("size mismatch");
    return {};
  }

  Source source_;
  const std::string& in_name_;
  int out_;
  const std::string& out_name_;
  PieceBuffer output_;
  Inflater inflater_;
  std::uint32_t header_crc_ = 0;
};

}  // namespace

std::optional<std::string> latin1_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A zero byte would end the header's name field early.
    if (lead == 0) return std::nullopt;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    // Only C2 and C3 lead the two-byte forms of U+0080..U+00FF; C0 and C1 are overlong.
    if ((lead == 0xc2 || lead == 0xc3) && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
      out +=
          static_cast<char>((lead & 0x1f) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
      ++i;
      continue;
    }
    return std::nullopt;
  }
  return out;
}

common::Status compress(int in, const std::string& in_name, int out, const std::string& out_name,
                        const std::optional<std::string>& name, std::uint32_t mtime) {
  Deflater deflater;
  if (!deflater.ok()) return failure(out_name, "cannot start the compressor");

  std::vector<unsigned char> header = {
      ID1, ID2, CM_DEFLATE, name ? FNAME : std::uint8_t{0}, 0, 0, 0, 0, XFL_SLOWEST, OS_UNKNOWN};
  put_le32(header.data() + 4, mtime);
  if (name) {
    header.insert(header.end(), name->begin(), name->end());
    header.push_back(0);
  }
  if (const int error = write_all(out, header.data(), header.size()); error != 0) {
    return os_failure(out_name, error);
  }

  PieceBuffer input;
  PieceBuffer output;
  z_stream& stream = deflater.stream();
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  std::uint32_t crc = crc_of(0, nullptr, 0);
  std::uint32_t size = 0;
  // Output is written only in whole pieces until the end, so small deflate steps do not
  // become small writes.
  const auto write_output = [&]() {
    const int error = write_all(out, output.data(), output.size() - stream.avail_out);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    return error;
  };

  for (bool finished = false; !finished;) {
    if (common::termination_signal() != 0) return failure(in_name, "interrupted");
    const ssize_t n = read_some(in, input.data(), input.size());
    if (n < 0) return os_failure(in_name, errno);
    const auto count = static_cast<std::size_t>(n);
    crc = crc_of(crc, input.data(), count);
    size += static_cast<std::uint32_t>(count);  // ISIZE is the size modulo 2^32
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(count);
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const int status = deflate(&stream, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return failure(out_name, "compressor failed");
      }
      finished = status == Z_STREAM_END;
      if (stream.avail_out == 0) {
        if (const int error = write_output(); error != 0) return os_failure(out_name, error);
        if (!finished) continue;
      }
      // Room left means the input was taken whole, or the stream has ended.
      break;
    }
  }

  if (stream.avail_out < 8) {
    if (const int error = write_output(); error != 0) return os_failure(out_name, error);
  }
  put_le32(stream.next_out, crc);
  put_le32(stream.next_out + 4, size);
  stream.next_out += 8;
  stream.avail_out -= 8;
  if (const int error = write_output(); error != 0) return os_failure(out_name, error);
  return {};
}

common::Status decompress(int in, const std::string& in_name, int out,
                          const std::string& out_name) {
  return Decoder(in, in_name, out, out_name).run();
}

}  // namespace safety::gzip
