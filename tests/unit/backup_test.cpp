/*
 * Checks how backups of tracked files are made, verified and restored, working on real files in
 * scratch folders. A typical test writes a tracked file, calls save_backup, then edits, damages or
 * deletes something, calls rollback, and compares bytes, modes, inodes and the exact message. The
 * format is tested from both ends: parse takes apart what save_backup wrote, while member builds
 * backups by hand for rollback, and both rest on raw_deflate as the reference encoder. Steps that
 * lower file size limits, give up root or raise a signal run in a child process, which answers
 * with its exit status, where 0 is the expected outcome, and sometimes with figures through a
 * pipe. The ext2 tests go further and run their whole body in a child, which reports its faults as
 * text.
 */
#include "safety/backup.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../needs.h"
#include "common/files.h"
#include "common/result.h"
#include "common/signals.h"
#include "safety/diff.h"
#include "safety/write_back.h"
#include "store/json.h"
#include "test_support.h"

namespace {

using safety::backup_path_for;
using safety::rollback;
using safety::save_backup;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// rollback gives this same wording when the tests pass it a scratch folder, so the text does not
// follow the folder argument. Tests compare it whole, to tell "nothing usable there" from other
// failures.
const std::string NO_BACKUP = "no backup found in /tmp";

// The standard fixes the sequence mt19937 gives for a seed, so the same size and seed produce the
// same bytes on each run. Such noise hardly compresses, so its backup is about as large as the
// content; the tests with size limits count on that.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

// Text that compresses well, then noise that does not, then every byte value: enough to
// cross the codec's 128 KiB pieces on both sides.
std::string mixed_content(std::size_t text_lines, std::size_t noise) {
  std::string out;
  for (std::size_t i = 0; i < text_lines; ++i) {
    // The names repeat every 97 lines and the values vary, so the text compresses well without
    // being one repeated line. For i = 2 the value is 15838 % 10007, which gives "set option_2 =
    // 5831".
    out += "set option_" + std::to_string(i % 97) + " = " + std::to_string(i * 7919 % 10007) + "\n";
  }
  // The seed is fixed, so two calls with the same arguments give equal strings. The 256 bytes
  // added after it mean the result is never empty, even with no lines and no noise.
  out += random_bytes(noise, 7);
  for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  return out;
}

// Raw deflate with the parameters the backup format names.
std::string raw_deflate(const std::string& content) {
  z_stream stream{};
  // The negative window size asks zlib for a bare deflate stream with no header or trailer around
  // it, still with a 15-bit (32 KiB) window. The callers put the gzip header and trailer on
  // themselves or compare the stream alone.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper limit for the compressed size, so a single deflate call with
  // Z_FINISH has room to end the stream. That is why Z_STREAM_END is the only status accepted
  // below, and why the string is cut to total_out afterwards.
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A gzip member of `size` zero bytes, made in pieces so the content is never held whole.
std::string member_of_zeros(std::size_t size) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write the gzip header and trailer itself, so the
  // result is a whole member without a call to member(). Level 1 keeps the work short for contents
  // of hundreds of MiB.
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // The loop has no condition because it ends when zlib reports the end of the stream. With a size
  // of 0 the first round still runs, with Z_FINISH and no input, and yields a valid empty member.
  for (std::size_t left = size;;) {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(piece);
    // `left` has already been reduced here, so the last piece is the one that finishes the stream.
    // For 128 MiB there are 128 rounds of 1 MiB, and only the 128th passes Z_FINISH.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A completely filled buffer means zlib may hold more output, so the call is repeated with the
    // same flush value. Room left over means this piece of input has been taken in and the next
    // one may be supplied.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return out;
}

// Gives "(none)" when the attribute cannot be read, whether it is absent or longer than the
// buffer. The stored value is not treated as ending in a zero byte, so its length comes from what
// getxattr returns.
std::string source_of(const std::string& backup) {
  char value[4096];
  const ssize_t size = ::getxattr(backup.c_str(), safety::SOURCE_ATTRIBUTE, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

// Starts from 0, the CRC of no bytes, so empty content gives 0. This is the CRC-32 that gzip keeps
// in its trailer, taken over the uncompressed bytes.
std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// gzip stores its numbers lowest byte first, whatever the machine's own order. 1700000000 is
// 0x6553F100 and comes out as 00 F1 53 65.
std::string le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

// The inverse of le32: it begins with the highest byte and shifts it up as the lower ones follow.
// The cast to unsigned char matters, because a signed char such as 0xF1 would be widened with ones
// and spoil the upper bits. The caller must make sure that four bytes exist from `at` on.
std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A gzip member built by hand, with whichever optional header fields a test asks for.
struct MemberFields {
  // An absent value leaves out both the field and its flag, while an empty string sets the flag
  // and writes an empty field. Tests fill this struct by position, so the order extra, name,
  // comment, header_crc must stay.
  std::optional<std::string> extra;
  std::optional<std::string> name;
  std::optional<std::string> comment;
  bool header_crc = false;
};

// With default fields the header is exactly 10 bytes, so the deflate data starts at offset 10 and
// the trailer takes the last 8 bytes. The damage tests below compute their offsets from that
// layout.
std::string member(const std::string& content, const MemberFields& fields = {}) {
  std::string out = "\x1f\x8b\x08";
  // Each optional field has its own flag bit: 2 for the header CRC, 4 for extra, 8 for the name,
  // 16 for the comment. A header with all four carries 30.
  const int flags = (fields.header_crc ? 2 : 0) | (fields.extra ? 4 : 0) | (fields.name ? 8 : 0) |
                    (fields.comment ? 16 : 0);
  out += static_cast<char>(flags);
  out += le32(1700000000);
  // Appended as a char, not as a string literal: a literal "\0" would be taken as an empty C
  // string and add nothing, which would shift every field after it.
  out += '\0';    // XFL
  out += '\x03';  // OS: Unix
  // The order extra, name, comment, header CRC is set by the gzip format, since a reader finds
  // each field only by walking past the ones before it.
  if (fields.extra) {
    // The extra field starts with its length in two bytes, low byte first. 300 is 0x012C and is
    // written as 2C 01, so the 300-byte case needs both bytes to be read correctly.
    out += static_cast<char>(fields.extra->size() & 0xff);
    out += static_cast<char>(fields.extra->size() >> 8);
    out += *fields.extra;
  }
  if (fields.name) out += *fields.name + '\0';
  if (fields.comment) out += *fields.comment + '\0';
  if (fields.header_crc) {
    // The header CRC is the low 16 bits of the CRC-32 over everything written so far, so it has to
    // come after all the other header fields.
    const std::uint32_t crc = crc_of(out);
    out += static_cast<char>(crc & 0xff);
    out += static_cast<char>(crc >> 8 & 0xff);
  }
  // The trailer describes the uncompressed content: its CRC-32, then its size modulo 2^32.
  return out + raw_deflate(content) + le32(crc_of(content)) +
         le32(static_cast<std::uint32_t>(content.size()));
}

// The fields of a backup we wrote, read by the layout of a single member.
struct Parsed {
  // The zero defaults matter when parse gives up early: id1 and id2 are then not gzip's magic
  // bytes, so the field checks fail instead of passing by chance.
  unsigned char id1 = 0, id2 = 0, method = 0, flags = 0, xfl = 0, os = 0;
  std::uint32_t mtime = 0;
  std::optional<std::string> name;
  std::string deflated;
  std::uint32_t crc = 0, isize = 0;
};

// Reads only the layout save_backup produces: a fixed header, perhaps a name, one deflate stream
// and the trailer. Another optional field would not be skipped and would end up at the front of
// `deflated`, so callers also check `flags`.
Parsed parse(const std::string& bytes) {
  Parsed p;
  // A member has at least 10 header bytes and 8 trailer bytes, and the fixed offsets below rely on
  // that. ADD_FAILURE is used because gtest's ASSERT macros cannot leave a function that returns a
  // value.
  if (bytes.size() < 18) {
    ADD_FAILURE() << "only " << bytes.size() << " bytes";
    return p;
  }
  p.id1 = static_cast<unsigned char>(bytes[0]);
  p.id2 = static_cast<unsigned char>(bytes[1]);
  p.method = static_cast<unsigned char>(bytes[2]);
  p.flags = static_cast<unsigned char>(bytes[3]);
  p.mtime = read_le32(bytes, 4);
  p.xfl = static_cast<unsigned char>(bytes[8]);
  p.os = static_cast<unsigned char>(bytes[9]);
  std::size_t at = 10;
  if (p.flags & 8) {
    // The name ends at its zero byte and the data starts one past it. "init.lua.confbak" has 16
    // characters, so its terminator is at offset 26 and the deflate stream begins at 27.
    const std::size_t end = bytes.find('\0', at);
    p.name = bytes.substr(at, end - at);
    at = end + 1;
  }
  // Whatever lies between the header and the last 8 bytes is the stream. It is found by
  // subtraction, not by inflating, so it can be compared byte for byte with raw_deflate.
  p.deflated = bytes.substr(at, bytes.size() - 8 - at);
  p.crc = read_le32(bytes, bytes.size() - 8);
  p.isize = read_le32(bytes, bytes.size() - 4);
  return p;
}

// Uses lstat, so a symbolic link is described itself and not what it points to; the S_ISLNK checks
// depend on this. If the path does not exist, a test failure is recorded and a zeroed struct comes
// back.
struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Lists hidden files too, leaving out only "." and "..", so a forgotten temporary file shows up
// even when its name starts with a dot. The order is the one readdir gives. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Output of a shell command line whose paths the test controls; its exit status in `status`.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[65536];
  // Appends by count, so output with zero bytes in it, such as inflated content, arrives complete.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // This is the wait status from pclose, not the bare exit code. The tests only compare it with 0,
  // which means a normal exit with code 0 in both forms.
  status = ::pclose(pipe);
  return out;
}

// What a rollback says: its failure's cause, or "done".
std::string said(const common::Status& result) {
  return result.ok() ? "done" : result.message();
}

// gtest builds a new fixture object for each test, so every test starts with its own pair of
// folders. Keeping them apart lets a test count the entries of `backups` and find leftovers of
// save_backup without the tracked files in the way.
class Backup : public ::testing::Test {
 protected:
  // Backups go to a scratch folder of their own, tracked files to another.
  TempFolder backups;
  TempFolder files;

  // `name` may contain a subfolder, as in "ssh/config"; the tests make that folder first. Calling
  // it again with the same name gives the file new content, which the loops over cases use.
  std::string tracked(const std::string& name, const std::string& content) {
    const std::string path = files / name;
    write_file(path, content);
    return path;
  }
  // Asks backup_path_for for the path, so the tests follow its naming rule. The rule itself is
  // pinned with literal strings in the BackupPath test.
  std::string backup_of(const std::string& path) const {
    return backup_path_for(path, backups.path());
  }
};

// Only the last path component counts, even when slashes are doubled or one trails:
// "/a//b/./c.conf/" still gives c.conf. Without a second argument the folder is /tmp.
TEST(BackupPath, IsTheBaseNameInTheFolder) {
  EXPECT_EQ(backup_path_for("/home/user/.config/editor/init.lua"), "/tmp/init.lua.confbak");
  EXPECT_EQ(backup_path_for("/a//b/./c.conf/"), "/tmp/c.conf.confbak");
  EXPECT_EQ(backup_path_for("x.conf", "/var/tmp/b"), "/var/tmp/b/x.conf.confbak");
}

// The rule is one of emptiness, not of meaning: false, null, a number equal to zero and an empty
// string, array or object switch backups off. Anything else switches them on, and so does leaving
// the key out.
TEST(BackupsEnabled, OffOnlyForFalseLikeValues) {
  struct Case {
    const char* settings;
    bool enabled;
  };
  // The near misses are the point here. 1e-300 is tiny but not zero, "false" and "0" are non-empty
  // strings, [0] is a non-empty array, and NaN is accepted by the parser and does not equal zero.
  const Case cases[] = {
      {R"({"rollback": false})", false},  {R"({"rollback": null})", false},
      {R"({"rollback": 0})", false},      {R"({"rollback": -0})", false},
      {R"({"rollback": 0.0})", false},    {R"({"rollback": -0.0})", false},
      {R"({"rollback": 0e7})", false},    {R"({"rollback": ""})", false},
      {R"({"rollback": []})", false},     {R"({"rollback": {}})", false},
      {R"({"rollback": true})", true},    {R"({"rollback": 1})", true},
      {R"({"rollback": -1})", true},      {R"({"rollback": 1e-300})", true},
      {R"({"rollback": NaN})", true},     {R"({"rollback": "no"})", true},
      {R"({"rollback": "false"})", true}, {R"({"rollback": "0"})", true},
      {R"({"rollback": [0]})", true},     {R"({"rollback": {"a": false}})", true},
      {R"({"colors": {}})", true},        {R"({})", true},
  };
  for (const Case& c : cases) {
    const common::Result<store::json::Value> settings = store::json::parse(c.settings);
    // as_object below needs an object, so a parse failure ends the test here with the offending
    // text.
    ASSERT_TRUE(settings && settings->is_object()) << c.settings;
    EXPECT_EQ(safety::backups_enabled(settings->as_object()), c.enabled) << c.settings;
  }
}

TEST_F(Backup, WritesOneLevelNineMemberFieldByField) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The 300000 bytes of noise in the last case are more than two pieces of 131072 bytes and hardly
  // shrink, so the compressed side crosses piece borders as well as the input side.
  const Case cases[] = {
      {"empty", ""},
      {"small text", "-- editor settings\nvim.opt.number = true\n"},
      {"binary across pieces", mixed_content(20000, 300000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tracked("init.lua", c.content);
    // The header stores whole seconds, so the time is taken before and after the save and the
    // stored value has to lie between the two, ends included. Comparing with one reading would
    // fail when a second ticks over.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const auto saved = save_backup(path, backups.path());
    ASSERT_TRUE(saved);
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));

    const Parsed p = parse(read_file(backups / "init.lua.confbak"));
    EXPECT_EQ(p.id1, 0x1f);
    EXPECT_EQ(p.id2, 0x8b);
    EXPECT_EQ(p.method, 8);
    // Only the name flag is set, so a header CRC, an extra field or a comment would fail here.
    // parse relies on the same thing to find the start of the data.
    EXPECT_EQ(p.flags, 8);
    EXPECT_GE(p.mtime, before);
    EXPECT_LE(p.mtime, after);
    // In gzip's header an XFL of 2 marks the strongest compression, which fits level 9, and an OS
    // value of 255 means unknown.
    EXPECT_EQ(p.xfl, 2);
    EXPECT_EQ(p.os, 255);
    // The stored name is that of the backup, suffix included, and not that of the tracked file.
    EXPECT_EQ(p.name, "init.lua.confbak");
    // Byte-equal to zlib's own output at level 9, 15-bit window, memory level 8.
    EXPECT_TRUE(p.deflated == raw_deflate(c.content)) << p.deflated.size() << " bytes";
    EXPECT_EQ(p.crc, crc_of(c.content));
    EXPECT_EQ(p.isize, c.content.size());
    // What it gives back is what it wrote.
    EXPECT_EQ(*saved, (safety::BackupTrailer{p.crc, p.isize}));
    // The three rounds save to the same path, so a single entry shows both that a later save
    // replaces the earlier one and that no temporary file stays behind.
    EXPECT_EQ(entries_of(backups.path()), std::vector<std::string>{"init.lua.confbak"});
  }
}

// gzip defines the name field as Latin-1, while file names here are bytes that are usually UTF-8.
// A name that converts completely is stored converted; otherwise field and flag are both left out,
// and the backup is made all the same.
TEST_F(Backup, NameFieldIsLatin1OrLeftOut) {
  struct Case {
    std::string base_name;
    std::optional<std::string> field;
  };
  // C3 A9 decodes to (3 << 6) | 0x29 = 0xE9, which fits one Latin-1 byte. U+00FF is the last
  // character that fits. One character that does not fit drops the whole field; nothing is
  // replaced or shortened.
  const Case cases[] = {
      {"init.lua", "init.lua.confbak"},
      {"caf\xC3\xA9.conf", "caf\xE9.conf.confbak"},
      {"\xC3\xBF\xC2\xA0x", "\xFF\xA0x.confbak"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.conf", std::nullopt},  // CJK
      {"\xC5\x93uvre", std::nullopt},                   // U+0153, just past Latin-1
      {"bad\xFF.conf", std::nullopt},                   // not UTF-8
      {"over\xC0\xA9long", std::nullopt},               // overlong form of U+0029
      {"cut\xC3", std::nullopt},                        // lead byte at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_name);
    const std::string content = "content of " + c.base_name;
    const std::string path = tracked(c.base_name, content);
    ASSERT_TRUE(save_backup(path, backups.path()));
    const std::string bytes = read_file(backup_of(path));
    const Parsed p = parse(bytes);
    // Flag and field are checked together, because a flag without a name would make a reader take
    // compressed data for the name.
    EXPECT_EQ(p.flags, c.field ? 8 : 0);
    EXPECT_EQ(p.name, c.field);
    EXPECT_TRUE(p.deflated == raw_deflate(content));
  }
}

// The tracked name of 250 bytes is legal under the usual limit of 255, but the 8-byte suffix
// pushes the backup's name over it. The error has to name the backup path, and rollback reports a
// backup that could not exist as a missing one.
TEST_F(Backup, NameTooLongForTheFileSystemWritesNothing) {
  const std::string path = tracked(std::string(250, 'n'), "x");  // 258 with the suffix
  const auto status = save_backup(path, backups.path());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.message(), common::os_error(backup_of(path), ENAMETOOLONG));
  EXPECT_TRUE(entries_of(backups.path()).empty());
  EXPECT_EQ(said(rollback(path, backups.path())), NO_BACKUP);
  EXPECT_EQ(read_file(path), "x");
}

TEST_F(Backup, IsReadableAndWritableByTheOwnerAlone) {
  const std::string path = tracked("bashrc", "alias ll='ls -l'\n");
  const std::string backup = backup_of(path);
  // With a mask of 0 the kernel removes no permission bits, so the 0600 seen below can only come
  // from save_backup itself.
  const mode_t saved_umask = ::umask(0);
  ASSERT_TRUE(save_backup(path, backups.path()));
  EXPECT_EQ(stat_of(backup).st_mode & 07777, 0600u);

  // An older backup open to others is replaced by one that is not.
  ASSERT_EQ(::chmod(backup.c_str(), 0644), 0);
  ASSERT_TRUE(save_backup(path, backups.path()));
  EXPECT_EQ(stat_of(backup).st_mode & 07777, 0600u);

  // A mask that would leave the owner nothing still gives the owner read and write.
  ::umask(0777);
  ASSERT_TRUE(save_backup(path, backups.path()));
  ::umask(saved_umask);
  EXPECT_EQ(stat_of(backup).st_mode & 07777, 0600u);
  // Ownership is checked as well, because rollback refuses a backup that belongs to someone else,
  // as a later test shows.
  EXPECT_EQ(stat_of(backup).st_uid, ::geteuid());
}

TEST_F(Backup, TrackedFileThatCannotBeReadGetsNoBackup) {
  const std::string folder = files / "conf.d";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // A plain open of a pipe for reading waits until a writer appears, and there is none here. That
  // this test comes to an end at all is therefore part of what it checks.
  ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0644), 0);
  // The earlier backups are plain text, not gzip data. They are never restored here; they only
  // have to survive the failed saves unchanged.
  write_file(backup_of(folder), "earlier backup of conf.d");
  write_file(backups / "missing.confbak", "earlier backup of missing");
  write_file(backups / "pipe.confbak", "earlier backup of pipe");

  for (const std::string& path : {folder, files / "missing", files / "pipe"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(save_backup(path, backups.path()));
  }
  EXPECT_EQ(read_file(backup_of(folder)), "earlier backup of conf.d");
  EXPECT_EQ(read_file(backups / "missing.confbak"), "earlier backup of missing");
  EXPECT_EQ(read_file(backups / "pipe.confbak"), "earlier backup of pipe");
  // Three planted files and nothing else: a save that fails on its source must not leave a
  // half-made backup either.
  EXPECT_EQ(entries_of(backups.path()).size(), 3u);
}

TEST_F(Backup, FileTheUserMayNotReadGetsNoBackupAndTheEarlierOneStays) {
  NEEDS(::geteuid() == 0, "needs root to hand the backup folder to user 65534");
  const std::string path = tracked("secret.conf", "root only");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const std::string backup = backup_of(path);
  write_file(backup, "earlier");
  // Backup and folder are handed to user 65534 so that the writing side would succeed. What
  // remains in the way is the root-only source, and the expected EACCES has to name that file.
  ASSERT_EQ(::chown(backup.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(backups.path().c_str(), 65534, 65534), 0);

  // Dropping root cannot be undone, so it happens in a child. Exit status 3 means the change of
  // user failed, 1 that a backup was made after all, 2 that the message was a different one.
  const int status = test_support::in_child([&] {
    if (!test_support::become_nobody()) return 3;
    const auto saved = save_backup(path, backups.path());
    if (saved) return 1;
    return saved.message() == common::os_error(path, EACCES) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(backup), "earlier");
  EXPECT_EQ(entries_of(backups.path()).size(), 1u);
}

TEST_F(Backup, LinkAtTheBackupPathIsNeitherFollowedNorReplaced) {
  const std::string target = files / "target";
  write_file(target, "not a backup");
  const std::string path = tracked("zshrc", "export A=1\n");
  const std::string backup = backup_of(path);

  // Two kinds of link are tried because following them would show in different ways: the first
  // would overwrite an existing file, the second would create "dangling".
  for (const std::string& link_to : {target, files / "dangling"}) {
    SCOPED_TRACE(link_to);
    ASSERT_EQ(::symlink(link_to.c_str(), backup.c_str()), 0);
    EXPECT_FALSE(save_backup(path, backups.path()));
    EXPECT_TRUE(S_ISLNK(stat_of(backup).st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(backup).string(), link_to);
    EXPECT_EQ(read_file(target), "not a backup");
    EXPECT_FALSE(std::filesystem::exists(files / "dangling"));
    EXPECT_EQ(entries_of(backups.path()).size(), 1u);  // no temporary file left

    const auto result = rollback(path, backups.path());
    EXPECT_FALSE(result.ok());
    // rollback treats a link at the backup path as if no backup were there, and so reads nothing
    // through it.
    EXPECT_EQ(said(result), NO_BACKUP);
    EXPECT_EQ(read_file(path), "export A=1\n");
    // Each round places its own link, and symlink fails if something is already at the path.
    ASSERT_EQ(::unlink(backup.c_str()), 0);
  }
}

TEST_F(Backup, AnotherUsersFileAtTheBackupPathIsNeitherReplacedNorRead) {
  NEEDS(::geteuid() == 0, "needs root to give a file to user 65534");
  const std::string path = tracked("gitconfig", "[user]\n");
  const std::string backup = backup_of(path);
  // The planted file is a valid gzip member, so rollback could restore it as far as the format
  // goes. The refusal must therefore come from the owner.
  write_file(backup, member("planted by someone else\n"));
  ASSERT_EQ(::chown(backup.c_str(), 65534, 65534), 0);
  const std::string planted = read_file(backup);

  EXPECT_FALSE(save_backup(path, backups.path()));
  EXPECT_EQ(read_file(backup), planted);
  EXPECT_EQ(stat_of(backup).st_uid, 65534u);
  EXPECT_EQ(entries_of(backups.path()).size(), 1u);

  const auto result = rollback(path, backups.path());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(said(result), NO_BACKUP);
  EXPECT_EQ(read_file(path), "[user]\n");
}

// A folder in the way is reported as EISDIR on the backup path, unlike a link or another user's
// file, which count as no backup. The folder itself must survive both calls.
TEST_F(Backup, FolderAtTheBackupPathFailsBothWays) {
  const std::string path = tracked("tmux.conf", "set -g mouse on\n");
  const std::string backup = backup_of(path);
  ASSERT_EQ(::mkdir(backup.c_str(), 0700), 0);

  EXPECT_FALSE(save_backup(path, backups.path()));
  EXPECT_TRUE(S_ISDIR(stat_of(backup).st_mode));
  EXPECT_EQ(entries_of(backups.path()).size(), 1u);

  const auto result = rollback(path, backups.path());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(said(result), common::os_error(backup, EISDIR));
  EXPECT_EQ(read_file(path), "set -g mouse on\n");
}

TEST_F(Backup, NoBackupLeavesTheFileAlone) {
  const std::string path = tracked("vimrc", "set nu\n");
  const auto result = rollback(path, backups.path());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(said(result), NO_BACKUP);
  EXPECT_EQ(read_file(path), "set nu\n");
}

TEST_F(Backup, RollbackReplacesTheFileAndLeavesTheBackupAlone) {
  const std::string original = mixed_content(5000, 200000);
  const std::string path = tracked("init.lua", original);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(save_backup(path, backups.path()));
  const std::string backup_bytes = read_file(backup_of(path));
  // Taken after the backup and before the restores, so a helper file left beside the tracked one
  // would show up as a difference.
  const std::vector<std::string> beside =
      entries_of(std::filesystem::path(path).parent_path().string());

  // One edit is shorter than the original and one twice as long. The longer one shows that the old
  // tail is gone after the restore, not just overwritten at the front. The second round also
  // proves that the backup can be used more than once.
  for (const std::string& edited : {std::string("shorter"), original + original}) {
    write_file(path, edited);
    const auto result = rollback(path, backups.path());
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(said(result), "done");
    EXPECT_TRUE(read_file(path) == original);
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
    EXPECT_TRUE(read_file(backup_of(path)) == backup_bytes);
    EXPECT_EQ(entries_of(std::filesystem::path(path).parent_path().string()), beside);
  }
}

// There is one backup per path. The first save holds "first", the second replaces it with
// "second", and rolling back from "third" therefore gives "second"; "first" can no longer be had.
TEST_F(Backup, SecondBackupHoldsTheContentBeforeTheSecondOpening) {
  const std::string path = tracked("alacritty.toml", "first\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  write_file(path, "second\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  write_file(path, "third\n");
  EXPECT_TRUE(rollback(path, backups.path()).ok());
  EXPECT_EQ(read_file(path), "second\n");
  EXPECT_EQ(entries_of(backups.path()).size(), 1u);
}

// An empty file still gives a full member whose CRC and size are both 0, so it can be restored. A
// backup file of zero bytes is something else and is reported as damage further down.
TEST_F(Backup, EmptyFileRoundTrips) {
  const std::string path = tracked("empty.conf", "");
  ASSERT_TRUE(save_backup(path, backups.path()));
  write_file(path, "no longer empty");
  const auto result = rollback(path, backups.path());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(said(result), "done");
  EXPECT_EQ(read_file(path), "");
}

TEST_F(Backup, RollbackFollowsALinkAtTheTrackedPath) {
  const std::string target = tracked("real.conf", "restored content\n");
  const std::string path = files / "link.conf";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // Saving through the link stores the target's content under the link's name, so the backup is
  // link.conf.confbak.
  ASSERT_TRUE(save_backup(path, backups.path()));
  write_file(target, "edited\n");

  const auto result = rollback(path, backups.path());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(said(result), "done");
  // The restore has to work on the file behind the link. Putting a new file at `path` itself would
  // turn the link into a regular file and leave real.conf edited.
  EXPECT_TRUE(S_ISLNK(stat_of(path).st_mode));
  EXPECT_EQ(read_file(target), "restored content\n");
}

TEST_F(Backup, LinkFromTheTrackedPathToItsOwnBackupIsRefused) {
  const std::string path = files / "self.conf";
  const std::string backup = backup_of(path);
  const std::string bytes = member("kept\n");
  // A hand-made member carries no source attribute, so the refusal cannot come from the check on
  // the recorded source. Restoring here would write over the very file the content is read from.
  write_file(backup, bytes);
  ASSERT_EQ(::symlink(backup.c_str(), path.c_str()), 0);
  const auto result = rollback(path, backups.path());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(said(result), path + ": is its own backup");
  EXPECT_TRUE(read_file(backup) == bytes);
}

TEST_F(Backup, DeletedFileIsCreatedAgainButNotItsFolder) {
  const std::string folder = files / "app";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/settings.ini";
  write_file(path, "[main]\nx=1\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  const std::string backup_bytes = read_file(backup_of(path));

  ASSERT_EQ(::unlink(path.c_str()), 0);
  const auto created = rollback(path, backups.path());
  EXPECT_TRUE(created.ok()) << said(created);
  EXPECT_EQ(read_file(path), "[main]\nx=1\n");

  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  // A missing file can be created, a missing folder is an error that names the tracked path. The
  // backup has to stay intact so that the user can make the folder and try again.
  const auto no_folder = rollback(path, backups.path());
  EXPECT_FALSE(no_folder.ok());
  EXPECT_EQ(said(no_folder), common::os_error(path, ENOENT));
  EXPECT_TRUE(read_file(backup_of(path)) == backup_bytes);
}

// A private file deleted in the editor comes back as private as it was, whatever the umask
// says; a backup that recorded no mode (or nonsense) gives the owner alone access.
TEST_F(Backup, DeletedFileComesBackWithItsOwnMode) {
  struct Case {
    const char* what;
    mode_t mode;
    mode_t umask;
    std::optional<std::string> recorded;  // replaces the attribute; "" removes it
    mode_t expected;
  };
  // In the cases with a recorded value the attribute is overwritten or removed after the save.
  // "4755" keeps only its permission bits, 0755. "00000644" would be valid octal, yet it is
  // refused for its length and falls back to 0600.
  const Case cases[] = {
      {"private under 022", 0600, 022, std::nullopt, 0600},
      {"group-readable under 077", 0640, 077, std::nullopt, 0640},
      {"executable under 022", 0755, 022, std::nullopt, 0755},
      {"set-id bits are not given back", 0600, 022, "4755", 0755},
      {"nothing recorded", 0644, 0, "", 0600},
      {"not octal", 0644, 0, "rw-r--r--", 0600},
      {"too long", 0644, 0, "00000644", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tracked(".netrc", "machine example.org password hunter2\n");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ASSERT_TRUE(save_backup(path, backups.path()));
    const std::string backup = backup_of(path);
    if (!c.recorded) {
      // The array is zeroed because getxattr adds no terminator; that makes the value readable as
      // a C string. The mode is stored as at least four octal digits, so 0600 is "0600".
      char value[16] = {};
      ASSERT_GT(::getxattr(backup.c_str(), safety::MODE_ATTRIBUTE, value, sizeof value), 0);
      char expected[16];
      std::snprintf(expected, sizeof expected, "%04o", c.mode);
      EXPECT_STREQ(value, expected);
    } else if (c.recorded->empty()) {
      ASSERT_EQ(::removexattr(backup.c_str(), safety::MODE_ATTRIBUTE), 0);
    } else {
      ASSERT_EQ(::setxattr(backup.c_str(), safety::MODE_ATTRIBUTE, c.recorded->data(),
                           c.recorded->size(), 0),
                0);
    }
    // The recorded mode only counts for a file that has to be created, since an existing file
    // keeps its own mode. Hence the deletion.
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // The mask covers only the rollback and is put back before the checks. Under 077 a mode passed
    // only at creation would turn 0640 into 0600, so the expected 0640 shows that the mask does
    // not decide the outcome.
    const mode_t saved_umask = ::umask(c.umask);
    const auto result = rollback(path, backups.path());
    ::umask(saved_umask);
    EXPECT_TRUE(result.ok()) << said(result);
    EXPECT_EQ(stat_of(path).st_mode & 07777, c.expected);
    EXPECT_EQ(read_file(path), "machine example.org password hunter2\n");
  }
}

// The verified content waits in the backup folder; with that on another file system the
// kernel may refuse to copy across, and the copy is made by reading and writing instead.
TEST_F(Backup, RestoresAcrossFileSystems) {
  struct stat shm {};
  // Being a separate mount point is not enough: the device numbers of /dev/shm and of the tracked
  // files are compared, because with equal numbers nothing would cross a file system border.
  NEEDS(::stat("/dev/shm", &shm) == 0 && shm.st_dev != stat_of(files.path()).st_dev,
        "needs /dev/shm on a file system of its own");
  std::string pattern = "/dev/shm/stowly-test-XXXXXX";
  // mkdtemp replaces the X characters in the buffer itself, so from here on `pattern` holds the
  // real name of the folder.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // A scope guard made from a unique_ptr: the deleter receives the address of the local string,
  // removes the folder it names and does not free the string. It also runs when an ASSERT leaves
  // the test early.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> cleanup(
      &pattern, [](const std::string* folder) { std::filesystem::remove_all(*folder); });
  const std::string content = mixed_content(4000, 300000);
  const std::string path = tracked("across.conf", content);
  ASSERT_TRUE(save_backup(path, pattern));
  write_file(path, "edited");
  const auto result = rollback(path, pattern);
  EXPECT_TRUE(result.ok()) << said(result);
  EXPECT_TRUE(read_file(path) == content);
}

TEST_F(Backup, RestoresMembersOptionalFieldsAndPadding) {
  const std::string big = mixed_content(3000, 150000);
  struct Case {
    const char* what;
    std::string backup;
    std::string content;
  };
  // gzip allows several members in a row, whose contents are joined, so "first," and "second" give
  // "first,second". An empty member adds nothing, and zero bytes between or after members are
  // skipped. The braces give extra, name, comment and header CRC, in that order.
  const Case cases[] = {
      {"every optional field", member("one\n", {"\x01\x02zz", "name.txt", "a comment", true}),
       "one\n"},
      {"extra field of 300 bytes", member("x", {std::string(300, 'e'), {}, {}, false}), "x"},
      {"empty name and comment", member("y", {{}, "", "", true}), "y"},
      {"two members", member("first,") + member("second"), "first,second"},
      {"three members, one empty", member(big) + member("") + member("end"), big + "end"},
      {"zero padding after the last member", member("padded") + std::string(1000, '\0'), "padded"},
      {"zero padding between members", member("a") + std::string(3, '\0') + member("b"), "ab"},
      {"one zero byte of padding", member(big) + std::string(1, '\0'), big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tracked("multi.conf", "before");
    // Written directly and not through save_backup, so these backups have no source or mode
    // attribute and still have to restore.
    write_file(backup_of(path), c.backup);
    const auto result = rollback(path, backups.path());
    EXPECT_TRUE(result.ok()) << said(result);
    EXPECT_TRUE(read_file(path) == c.content);
  }
}

// Adds a tracked file with known content and remembers its inode. The inode check catches what the
// content check cannot: a file swapped for an identical copy.
class BackupDamage : public Backup {
 protected:
  void SetUp() override {
    path = tracked("damaged.conf", "the file as it is now\n");
    inode = stat_of(path).st_ino;
  }
  // Rolls back from `bytes` and checks the message and that neither file was touched.
  void expect_damage(const std::string& bytes, const std::string& what) {
    // Messages about damage have the form "backup path: reason", so callers pass only the reason.
    // The backup is compared too, because a failed check must not alter the evidence.
    const std::string backup = backup_of(path);
    // A new file each time: truncating a written one on ext4 waits for its blocks.
    ::unlink(backup.c_str());
    write_file(backup, bytes);
    const auto result = rollback(path, backups.path());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(said(result), backup + ": " + what);
    EXPECT_EQ(read_file(path), "the file as it is now\n");
    EXPECT_EQ(stat_of(path).st_ino, inode);
    EXPECT_TRUE(read_file(backup) == bytes);
  }
  std::string path;
  ino_t inode = 0;
};

TEST_F(BackupDamage, EveryKindLeavesTheFileUntouched) {
  const std::string good = member("hello, world\n");
  // The last 8 bytes are the CRC and then the size. Flipping the lowest bit at `trailer` spoils
  // the CRC alone. At `trailer + 4` it turns the size 13 of "hello, world\n" into 12 while the CRC
  // still fits, so the size check has to notice it.
  const std::size_t trailer = good.size() - 8;
  std::string flipped_crc = good;
  flipped_crc[trailer] ^= 0x01;
  std::string wrong_size = good;
  wrong_size[trailer + 4] ^= 0x01;
  std::string bad_header_crc = member("x", {{}, "n", {}, true});
  bad_header_crc[10 + 2] ^= 0x55;  // the first byte of the header CRC, after "n\0"

  struct Case {
    const char* what;
    std::string bytes;
    std::string description;
  };
  // Each case breaks one thing, so the message shows which check found it. `good` has no optional
  // fields, which puts the method at offset 2, the flags at 3 and the data at 10. A first data
  // byte of 7 is binary 111: last block, and the reserved type 3.
  const Case cases[] = {
      {"zero bytes", "", "empty file"},
      {"plain text", "set nu\n", "not gzip data"},
      {"one wrong magic byte", "\x1f\x8c" + good.substr(2), "not gzip data"},
      {"method 7", good.substr(0, 2) + "\x07" + good.substr(3), "unknown compression method 7"},
      {"reserved flag", good.substr(0, 3) + "\x20" + good.substr(4), "unknown header flags"},
      {"reserved block type", good.substr(0, 10) + "\x07" + std::string(20, 'z'),
       "corrupt compressed data (invalid block type)"},
      {"CRC-32", flipped_crc, "CRC-32 mismatch"},
      {"ISIZE", wrong_size, "size mismatch"},
      {"header CRC", bad_header_crc, "header CRC mismatch"},
      {"text after the member", good + "trailing", "unexpected data after the gzip data"},
      {"text after the padding", good + std::string(4, '\0') + "x",
       "unexpected data after the gzip data"},
      {"half a second member", good + good.substr(0, 15), "data cut short"},
      {"magic then nothing", good + "\x1f", "data cut short"},
      {"damaged second member", good + flipped_crc, "CRC-32 mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_damage(c.bytes, c.description);
  }
}

// The real backup is made for source.conf and its prefixes are planted as the backup of
// damaged.conf, so the original stays untouched. The lengths cover cuts inside the fixed header,
// the name, the compressed data and the trailer.
TEST_F(BackupDamage, EveryPrefixOfAValidBackupIsCutShort) {
  const std::string source = tracked("source.conf", mixed_content(40, 600));
  ASSERT_TRUE(save_backup(source, backups.path()));
  const std::string whole = read_file(backup_of(source));
  ASSERT_GT(whole.size(), 1000u);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    expect_damage(whole.substr(0, length), length == 0 ? "empty file" : "data cut short");
    // One wrong length is enough to know. Going on could repeat nearly the same report a thousand
    // times or more.
    if (HasFailure()) break;
  }
}

TEST_F(BackupDamage, CorruptDeflateDataAnywhere) {
  const std::string content = mixed_content(2000, 0);
  const std::string good = member(content);
  const std::string expected_prefix = backup_of(path) + ": ";
  // Whatever a flipped byte turns into (bad codes, bad distances, wrong CRC), it is damage.
  for (std::size_t at = 10; at + 8 < good.size(); at += 37) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0xa5);
    ::unlink(backup_of(path).c_str());
    write_file(backup_of(path), bad);
    const auto result = rollback(path, backups.path());
    EXPECT_FALSE(result.ok()) << at;
    // The reason depends on what the changed byte decodes to, so only the start of the message is
    // compared; rfind from position 0 returning 0 means "starts with".
    EXPECT_EQ(said(result).rfind(expected_prefix, 0), 0u) << said(result);
    EXPECT_EQ(read_file(path), "the file as it is now\n");
  }
}

// Checking a backup writes nothing and holds at most a small part of it, however large the
// content: a damaged backup of 128 MiB of zeros is found out without a byte written to disk.
TEST_F(BackupDamage, CheckingALargeBackupWritesNothingAndHoldsLittle) {
  constexpr std::size_t CONTENT = std::size_t{128} << 20;
  std::string bad = member_of_zeros(CONTENT);
  // Spoiling the CRC in the trailer forces rollback to inflate all 128 MiB before it can know that
  // the backup is bad, which is the costliest way to fail.
  bad[bad.size() - 8] ^= 0x01;  // the CRC-32
  write_file(backup_of(path), bad);

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const int status = test_support::in_child([&] {
    test_support::limit_file_size(1 << 20);  // a write of the content anywhere would fail
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto result = rollback(path, backups.path());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark, counted in KiB on Linux. The difference therefore says how
    // far rollback pushed the peak above what the child had reached before.
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    // Sent before the outcome is judged, so the parent learns the memory figure even when the exit
    // status reports a wrong result.
    if (::write(report[1], &grown_kib, sizeof grown_kib) != sizeof grown_kib) return 3;
    if (result.ok()) return 1;
    return said(result) == backup_of(path) + ": CRC-32 mismatch" ? 0 : 2;
  });
  long grown_kib = -1;
  ASSERT_EQ(::read(report[0], &grown_kib, sizeof grown_kib),
            static_cast<ssize_t>(sizeof grown_kib));
  ::close(report[0]);
  ::close(report[1]);
  EXPECT_EQ(status, 0) << "1: restored, 2: another failure (a write refused?)";
  // The bound is 32 MiB, a quarter of the content, so holding the inflated zeros in memory would
  // go well past it.
  EXPECT_LT(grown_kib, 32 * 1024) << "peak memory grew by " << grown_kib << " KiB";
  EXPECT_EQ(read_file(path), "the file as it is now\n");
  EXPECT_EQ(stat_of(path).st_ino, inode);
}

TEST_F(Backup, FailedWriteKeepsTheEarlierBackup) {
  const std::string path = tracked("big.conf", "small earlier content\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  const std::string earlier = read_file(backup_of(path));
  // 256 KiB of noise does not shrink below the 64 KiB limit set in the child, so writing the new
  // backup is sure to fail part way.
  write_file(path, random_bytes(256 * 1024, 3));

  // The limit holds for a whole process, so it is set in a child to leave the later writes of the
  // test process alone.
  const int status = test_support::in_child([&] {
    test_support::limit_file_size(64 * 1024);
    const auto saved = save_backup(path, backups.path());
    if (saved) return 1;
    // Only the system's text for EFBIG is looked for, which leaves open which file the message
    // names.
    return saved.message().find(std::strerror(EFBIG)) != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(read_file(backup_of(path)) == earlier);
  // The failed attempt must leave neither a partial backup under the final name nor a helper file
  // next to it.
  EXPECT_EQ(entries_of(backups.path()), std::vector<std::string>{"big.conf.confbak"});
}

TEST_F(Backup, RollbackThatCannotWriteFails) {
  const std::string content = random_bytes(256 * 1024, 4);
  const std::string path = tracked("limited.conf", content);
  ASSERT_TRUE(save_backup(path, backups.path()));
  write_file(path, "edited");

  const int status = test_support::in_child([&] {
    test_support::limit_file_size(64 * 1024);
    const auto result = rollback(path, backups.path());
    if (result.ok()) return 1;
    // The message has to name the tracked file, the one the user knows, with the plain system
    // error.
    return said(result) == common::os_error(path, EFBIG) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  // The room for the content is made sure of before the first byte is written.
  EXPECT_EQ(read_file(path), "edited");
}

TEST_F(Backup, RollbackIntoAFileTheUserMayNotWrite) {
  NEEDS(::geteuid() == 0, "needs root to hand the backup to user 65534");
  const std::string path = tracked("system.conf", "as root wrote it\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  write_file(path, "edited by root\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // rollback does not accept a backup owned by another user, so the backup has to belong to 65534
  // for the attempt to get as far as the tracked file. That one still belongs to root with mode
  // 0644 and gives EACCES.
  ASSERT_EQ(::chown(backup_of(path).c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(backups.path().c_str(), 65534, 65534), 0);

  const int status = test_support::in_child([&] {
    if (!test_support::become_nobody()) return 3;
    const auto result = rollback(path, backups.path());
    if (result.ok()) return 1;
    return said(result) == common::os_error(path, EACCES) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), "edited by root\n");
}

// Tracked files in different folders that share a base name share one backup path; the
// backup names the file it was made from, so the other file is never overwritten with it.
TEST_F(Backup, BackupOfAnotherFileWithTheSameNameIsRefused) {
  ASSERT_EQ(::mkdir((files / "ssh").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((files / "i3").c_str(), 0755), 0);
  const std::string ssh = tracked("ssh/config", "Host *\n  ForwardAgent no\n");
  const std::string i3 = tracked("i3/config", "bindsym $mod+Return exec term\n");
  ASSERT_TRUE(save_backup(ssh, backups.path()));
  ASSERT_TRUE(save_backup(i3, backups.path()));  // replaces the backup of ssh/config
  const std::string backup = backup_of(ssh);
  EXPECT_EQ(source_of(backup), i3);
  const std::string backup_bytes = read_file(backup);

  write_file(ssh, "Host edited\n");
  const auto refused = rollback(ssh, backups.path());
  EXPECT_FALSE(refused.ok());
  // The message names both files, so the user learns whose content the shared backup path now
  // holds.
  EXPECT_EQ(said(refused), backup + " is the backup of " + i3);
  EXPECT_EQ(read_file(ssh), "Host edited\n");
  EXPECT_TRUE(read_file(backup) == backup_bytes);

  write_file(i3, "edited\n");
  // The same backup restores i3/config without trouble, which shows that the refusal depends on
  // the file asked for and not on the backup.
  EXPECT_TRUE(rollback(i3, backups.path()).ok());
  EXPECT_EQ(read_file(i3), "bindsym $mod+Return exec term\n");
}

// The recorded path and the tracked path differ as text but lead to one file: a link is the
// file it points to, whichever side the link is on.
TEST_F(Backup, BackupRecordedThroughALinkRestoresTheSameFile) {
  ASSERT_EQ(::mkdir((files / "real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((files / "link").c_str(), 0755), 0);
  const std::string real = tracked("real/config", "as it was\n");
  const std::string link = files / "link/config";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  // Both paths end in "config" and so share one backup path, which is why backup_of(real) fits in
  // either direction.
  for (const auto& [backed_up, restored] : {std::pair{real, link}, std::pair{link, real}}) {
    SCOPED_TRACE("backup of " + backed_up + ", restore of " + restored);
    write_file(real, "as it was\n");
    ASSERT_TRUE(save_backup(backed_up, backups.path()));
    // The attribute keeps the path as it was passed in, links unresolved. rollback therefore
    // cannot just compare strings; it has to see that both paths lead to the same file.
    EXPECT_EQ(source_of(backup_of(real)), backed_up);
    write_file(real, "edited\n");
    const auto result = rollback(restored, backups.path());
    EXPECT_TRUE(result.ok()) << said(result);
    EXPECT_EQ(read_file(real), "as it was\n");
  }
}

// Backups from before the attribute existed, or from gzip itself, carry no source.
TEST_F(Backup, BackupWithoutASourceRestoresAsBefore) {
  const std::string path = tracked("legacy.conf", "old content\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  ASSERT_EQ(::removexattr(backup_of(path).c_str(), safety::SOURCE_ATTRIBUTE), 0);
  write_file(path, "new content\n");
  const auto result = rollback(path, backups.path());
  EXPECT_TRUE(result.ok()) << said(result);
  EXPECT_EQ(read_file(path), "old content\n");
}

// A small file system of its own, mounted for one test and taken away after it.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& folder, const std::string& size) : folder_(folder) {
    ::mkdir(folder_.c_str(), 0755);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    // errno is read directly after mount, before another call can change it. The value means
    // something only when mounted() is false.
    error_ = errno;
  }
  ~SmallFileSystem() {
    // A lazy unmount detaches the file system at once, even if something on it is still open, so
    // the mount point is a plain folder again afterwards.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // The object owns the mount. A copy would unmount the same folder a second time in its
  // destructor.
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  int error_ = 0;
};

// A restore that cannot fit must not begin: the old content stays whole rather than being
// swapped for part of the new. The new content is written beside the old, so both must fit.
TEST_F(Backup, RestoreThatDoesNotFitLeavesTheFileWhole) {
  // A local of the test body, so it is destroyed and unmounted before the fixture's folders,
  // inside which it is mounted.
  const SmallFileSystem small(files / "small", "96k");
  NEEDS(small.mounted(), "cannot mount a 96 KiB tmpfs ("
                             << std::strerror(small.error())
                             << "); needs root in a mount namespace of its own");
  // 54 KiB must come back over a file of 10 KiB, with 40 KiB of filler beside it. That leaves
  // about 46 of the 96 KiB free: enough together with the file's own space, but not for a second
  // file next to it, so ENOSPC is expected. Without the filler about 86 KiB are free.
  const std::string backed_up = tracked("big.conf", random_bytes(54 * 1024, 11));
  ASSERT_TRUE(save_backup(backed_up, backups.path()));
  const std::string path = tracked("small/big.conf", random_bytes(10 * 1024, 12));
  // The backup was made from the big.conf outside the small file system and only shares its base
  // name. Without removing the recorded source, rollback would refuse it as another file's backup
  // before space mattered.
  ASSERT_EQ(::removexattr(backup_of(path).c_str(), safety::SOURCE_ATTRIBUTE), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  write_file(files / "small/filler", std::string(40 * 1024, 'f'));
  const std::string before = read_file(path);
  const struct stat was = stat_of(path);

  const auto result = rollback(path, backups.path());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(said(result), common::os_error(path, ENOSPC));
  EXPECT_TRUE(read_file(path) == before);
  // Inode, mode and size are compared as well as the content, so a file that was replaced and then
  // put back would be noticed.
  EXPECT_EQ(stat_of(path).st_ino, was.st_ino);
  EXPECT_EQ(stat_of(path).st_mode, was.st_mode);
  EXPECT_EQ(stat_of(path).st_size, was.st_size);

  // With the filler gone there is room, and the same restore goes through.
  ASSERT_EQ(::unlink((files / "small/filler").c_str()), 0);
  const auto fits = rollback(path, backups.path());
  EXPECT_TRUE(fits.ok()) << said(fits);
  EXPECT_TRUE(read_file(path) == read_file(backed_up));
  EXPECT_EQ(stat_of(path).st_mode, was.st_mode);
}

// A file the restore would have created is not left behind, empty, when it cannot be filled.
TEST_F(Backup, RestoreThatDoesNotFitCreatesNothing) {
  const std::string backed_up = tracked("gone.conf", random_bytes(256 * 1024, 13));
  ASSERT_TRUE(save_backup(backed_up, backups.path()));
  ASSERT_EQ(::unlink(backed_up.c_str()), 0);
  const int status = test_support::in_child([&] {
    test_support::limit_file_size(64 * 1024);
    const auto result = rollback(backed_up, backups.path());
    if (result.ok()) return 1;
    // The error names the tracked path even though that file does not exist at this point; the
    // check below makes sure it still does not.
    return said(result) == common::os_error(backed_up, EFBIG) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(backed_up));
}

// Esc while a backup is made or checked stops it with nothing changed; once the restore has
// begun writing, a "stop" is not heard and the file is restored whole.
TEST_F(Backup, ProgressCanStopBackingUpAndCheckingButNotRestoring) {
  const std::string content = mixed_content(20000, 400000);
  const std::string path = tracked("watched.conf", content);
  ASSERT_TRUE(save_backup(path, backups.path()));
  const std::string earlier = read_file(backup_of(path));
  // The tracked file now differs from the backup, so a save that went through despite the stop
  // would show as changed backup bytes.
  write_file(path, "edited\n");

  std::vector<safety::Stage> stages;
  // Builds a callback that records every stage it hears of and returns false, meaning stop, once
  // the given stage reports. `stage` is copied because the returned lambda outlives the parameter,
  // while `stages` is shared with the test body.
  const auto stop_at = [&](safety::Stage stage) {
    return [&stages, stage](safety::Stage now, std::uint64_t done, std::uint64_t total) {
      EXPECT_LE(done, total);
      stages.push_back(now);
      return now != stage;
    };
  };
  const auto backed_up = save_backup(path, backups.path(), stop_at(safety::Stage::backing_up));
  ASSERT_FALSE(backed_up);
  // A stop has a failure kind of its own, so a caller can tell the user's wish from a real error
  // without reading the message.
  EXPECT_EQ(backed_up.kind(), common::Failure::cancelled);
  EXPECT_TRUE(read_file(backup_of(path)) == earlier);
  EXPECT_EQ(entries_of(backups.path()).size(), 1u);

  stages.clear();
  const auto checked = rollback(path, backups.path(), stop_at(safety::Stage::checking));
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.kind(), common::Failure::cancelled);
  EXPECT_EQ(read_file(path), "edited\n");

  stages.clear();
  // The callback answers "stop" to each restoring report, and the restore has to finish
  // nevertheless: stopping there could leave part of the content in the file.
  const auto restored = rollback(path, backups.path(), stop_at(safety::Stage::restoring));
  EXPECT_TRUE(restored.ok()) << said(restored);
  EXPECT_TRUE(read_file(path) == content);
  // front and back are undefined on an empty vector, so this must hold before they are used.
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), safety::Stage::checking);
  EXPECT_EQ(stages.back(), safety::Stage::restoring);
}

TEST_F(Backup, GzipReadsOurBackups) {
  for (const std::string& content : {std::string(), mixed_content(10000, 100000)}) {
    const std::string path = tracked("peer.conf", content);
    ASSERT_TRUE(save_backup(path, backups.path()));
    const std::string backup = backup_of(path);
    int status = -1;
    // The backup is fed through standard input because gzip refuses to unpack a named file whose
    // suffix it does not know, such as .confbak.
    run("gzip -t < '" + backup + "'", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(run("gzip -dc < '" + backup + "'", status) == content);
    EXPECT_EQ(status, 0);
    // gzip's listing shows the name field as the original name.
    const std::string listing = run("gzip -lvN < '" + backup + "' 2>&1", status);
    EXPECT_NE(listing.find("peer.conf.confbak"), std::string::npos) << listing;
  }
}

TEST_F(Backup, RestoresWhatGzipWrites) {
  const std::string first = mixed_content(8000, 70000);
  const std::string second = "second member\n";
  const std::string a = tracked("a", first);
  const std::string b = tracked("b", second);
  const std::string path = tracked("joined.conf", "now");
  int status = -1;
  // The member made here carries the name "a" in its header, yet it is restored to joined.conf:
  // the name field does not decide where the content goes.
  run("gzip -9 -c '" + a + "' > '" + backup_of(path) + "'", status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(rollback(path, backups.path()).ok());
  EXPECT_TRUE(read_file(path) == first);

  // Given two files, gzip -c writes two members one after the other, the same layout as the
  // hand-made cases above.
  run("gzip -9 -c '" + a + "' '" + b + "' > '" + backup_of(path) + "'", status);
  ASSERT_EQ(status, 0);
  const auto result = rollback(path, backups.path());
  EXPECT_TRUE(result.ok()) << said(result);
  EXPECT_TRUE(read_file(path) == first + second);
}

// A pipe or a device at the tracked path is named for what it is, and never opened.
TEST_F(Backup, RollbackOntoAFifoIsRefused) {
  const std::string path = tracked("fifo.conf", "content\n");
  ASSERT_TRUE(save_backup(path, backups.path()));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The pipe takes the place of the file only after the backup was made, so the backup itself is
  // good and the refusal concerns the tracked path alone.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const auto result = rollback(path, backups.path());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(said(result), path + ": not a regular file");
  EXPECT_TRUE(S_ISFIFO(stat_of(path).st_mode));
}

// Root restores a file in another account's home; that account has swapped the file, or a
// folder on the way, for a link to a file only root may write. The link is not followed.
TEST_F(Backup, LinkOwnedByAnotherUserIsNotFollowed) {
  NEEDS(::geteuid() == 0, "needs root to give a link to user 65534");
  const std::string root_only = tracked("shadow", "root's own\n");
  ASSERT_EQ(::chmod(root_only.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((files / "root-folder").c_str(), 0700), 0);
  const std::string root_in_folder = tracked("root-folder/app.conf", "root's own too\n");
  ASSERT_EQ(::mkdir((files / "home").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((files / "home/app").c_str(), 0755), 0);

  struct Case {
    const char* what;
    std::string tracked;  // the path root restores
    std::string link;     // the link planted on its way
    std::string target;
    std::string victim;  // the file that must stay as it is
  };
  const Case cases[] = {
      {"the file itself", files / "home/.bashrc", files / "home/.bashrc", root_only, root_only},
      {"a folder on the way", files / "home/app/app.conf", files / "home/app",
       files / "root-folder", root_in_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read_file(c.victim);
    std::filesystem::remove_all(c.link);
    // In the second case the link will stand in for a folder, so a real folder has to be there
    // first for the tracked file to be written into.
    if (std::string(c.what) != "the file itself") {
      ASSERT_EQ(::mkdir(c.link.c_str(), 0755), 0);
    }
    write_file(c.tracked, "the other account's text\n");
    // The backup is made while the path is still free of links; the link takes its place
    // afterwards. So it is rollback, not save_backup, that first meets it.
    ASSERT_TRUE(save_backup(c.tracked, backups.path()));
    std::filesystem::remove_all(c.link);
    ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0);
    // lchown changes the link itself. Plain chown would follow it and give away the target, and
    // the link would still belong to root.
    ASSERT_EQ(::lchown(c.link.c_str(), 65534, 65534), 0);

    const auto result = rollback(c.tracked, backups.path());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(said(result), c.link + ": link owned by another user (uid 65534)");
    // rollback has to pass on the words of check_links unchanged, so both are compared with each
    // other.
    EXPECT_EQ(common::check_links(c.tracked).message(), said(result));
    EXPECT_TRUE(read_file(c.victim) == before);

    // The same link made by root itself is followed, as the user's own links are.
    ASSERT_EQ(::lchown(c.link.c_str(), 0, 0), 0);
    EXPECT_TRUE(common::check_links(c.tracked));
    const auto own = rollback(c.tracked, backups.path());
    EXPECT_TRUE(own.ok()) << said(own);
    // With the link owned by root the same restore does overwrite the victim. This proves that the
    // path really leads there, and that the refusal above was what kept the file as it was.
    EXPECT_EQ(read_file(c.victim), "the other account's text\n");
    write_file(c.victim, before);
  }
}

// The write side for content from elsewhere (a version held in memory): a new file gets the
// mode asked for, and a source that fails or falls short leaves no file behind.
TEST_F(Backup, WriteBackOfOtherContent) {
  const std::string content = mixed_content(100, 5000);
  // Builds a content source that hands `give` bytes to the sink and then either fails or claims
  // success. `bytes` is held by reference, so the string must live until write_back returns.
  const auto from = [](const std::string& bytes, std::size_t give, bool fail_after) {
    return [&bytes, give, fail_after](const safety::ContentSink& put) {
      // An error from the sink is returned first, so that write_back's own complaint, such as too
      // much content, is what the caller sees.
      if (common::Status status = put(bytes.data(), give); !status) return status;
      if (fail_after) return common::Status::failure("version store: read failed");
      return common::Status();
    };
  };
  const std::string path = files / "version.conf";
  const mode_t saved_umask = ::umask(0);
  const common::Status made =
      safety::write_back(path, content.size(), 0640, from(content, content.size(), false));
  ::umask(saved_umask);
  EXPECT_TRUE(made.ok()) << made.message();
  EXPECT_TRUE(read_file(path) == content);
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
  // Removed so that the three failing calls below would each have to create the file, and a
  // leftover would be visible.
  ASSERT_EQ(::unlink(path.c_str()), 0);

  // The source's own error comes through word for word, without the path in front. When the source
  // claims success after 100 bytes, write_back has to notice the shortfall by itself.
  const common::Status failed =
      safety::write_back(path, content.size(), 0600, from(content, 100, true));
  EXPECT_EQ(failed.message(), "version store: read failed");
  const common::Status short_of =
      safety::write_back(path, content.size(), 0600, from(content, 100, false));
  EXPECT_EQ(short_of.message(),
            path + ": content ended after 100 of " + std::to_string(content.size()) + " bytes");
  // The opposite mismatch: 100 bytes are announced and the whole content is offered. The write
  // must fail instead of keeping either the first 100 bytes or the excess.
  const common::Status too_much =
      safety::write_back(path, 100, std::nullopt, from(content, content.size(), false));
  EXPECT_EQ(too_much.message(), path + ": more content than announced");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The whole folder is checked and not just the path, so helper files from the three failed
  // writes would be found too.
  EXPECT_TRUE(entries_of(files.path()).empty());
}

// A small ext2 file system (1 KiB blocks, nothing reserved for root, no space reservation),
// made on a loop device in a mount namespace of a child process, so nothing outside sees it.
// Runs `body` there and gives what it reported: "" when everything held, else the faults,
// or "skip: WHY".
std::string on_ext2(const std::string& folder, int kib, const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const auto say = [&report](const std::string& text) {
    const ssize_t ignored = ::write(report[1], text.data(), text.size());
    (void)ignored;
  };
  // The exit status is ignored, because the text sent through the pipe is the verdict. The parent
  // starts reading only after the child has ended, so a report must fit the pipe's buffer; short
  // messages do.
  test_support::in_child([&] {
    if (::geteuid() != 0) {
      say("skip: needs root to mount a file system");
      return 0;
    }
    // A new mount namespace alone is not enough: where mounts are shared, they would still spread
    // to the parent namespace. Marking the whole tree private first keeps the loop mount inside
    // the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(std::string("skip: no mount namespace of its own: ") + std::strerror(errno));
      return 0;
    }
    const std::string image = folder + ".img";
    // The image is an ordinary file beside the mount point, which is why -F is needed: mkfs
    // otherwise hesitates over something that is not a block device. 1 KiB blocks and no root
    // reserve make the block counts in the tests exact.
    const std::string make = "truncate -s " + std::to_string(kib) + "K '" + image +
                             "' && mkfs.ext2 -q -F -b 1024 -m 0 '" + image + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      say("skip: mkfs.ext2 failed (is e2fsprogs installed?)");
      return 0;
    }
    ::mkdir(folder.c_str(), 0755);
    const std::string mount = "mount -o loop -t ext2 '" + image + "' '" + folder + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      say("skip: cannot mount an ext2 image on a loop device");
      return 0;
    }
    say(body());
    ::umount2(folder.c_str(), MNT_DETACH);
    return 0;
  });
  ::close(report[1]);
  std::string out;
  char buffer[4096];
  // Reads until end of file, which arrives only once every write end is closed; that is why the
  // parent closes its own copy just before.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  return out;
}

// Faults found in a child, gathered as text.
struct Faults {
  // gtest failures recorded in a child never reach the parent process, so the checks there collect
  // text instead. Empty text means that everything held, and that is what on_ext2 passes on.
  std::string text;
  void expect(bool held, const std::string& what) {
    if (!held) text += what + "\n";
  }
};

// The outcome is kept in a variable because evaluating it runs the whole child process, and it is
// needed several times. "skip: " has six characters, so substr(6) leaves the reason alone.
#define EXPECT_ON_EXT2(outcome)                            \
  do {                                                     \
    const std::string said_ = (outcome);                   \
    NEEDS(said_.rfind("skip: ", 0) != 0, said_.substr(6)); \
    EXPECT_EQ(said_, "");                                  \
  } while (false)

// Free blocks and the file's own make exactly the content's data blocks: the blocks ext2 needs
// besides, to point at them, are not there, so writing in place would run out part way.
// Where space cannot be reserved the content goes to a file beside the tracked one first, so
// running out leaves the tracked file as it was; with room, that file takes its place with
// the mode and owner of the one it replaces.
TEST_F(Backup, NoReservationNearlyFullLeavesTheFileWholeAndWithRoomReplacesIt) {
  const std::string disk = files / "ext2";
  EXPECT_ON_EXT2(on_ext2(disk, 2048, [&] {
    Faults faults;
    // With 1 KiB blocks an ext2 file has 12 direct blocks, and one pointer block covers 256 more.
    // That reaches 268 of the 300; the other 32 need a double-indirect block and one pointer block
    // below it, three in all.
    const std::string content = random_bytes(300 * 1024, 21);  // needs 3 pointer blocks
    const std::string path = disk + "/config";
    write_file(path, content);
    if (!save_backup(path, backups.path())) return std::string("no backup");
    write_file(path, random_bytes(10 * 1024, 22));
    ::chmod(path.c_str(), 0640);
    ::chown(path.c_str(), 65534, 65534);
    const std::string before = read_file(path);
    const struct stat was = stat_of(path);

    const std::string filler = disk + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(1024, 'f');
    off_t filled = 0;
    // Fills the disk block by block until a write falls short, keeping count so that the loop
    // below can give blocks back one at a time.
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
      filled += 1024;
    }
    const auto free_blocks = [&disk] {
      ::sync();
      struct statvfs fs {};
      if (::statvfs(disk.c_str(), &fs) != 0) return std::uint64_t{0};
      // Converted to KiB, which on this file system equals the number of blocks. If statvfs fails
      // the result is 0, and the range check below then reports it.
      return static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize / 1024;
    };
    // The file's own 10 blocks and the free ones make the content's 300.
    while (free_blocks() < 290 && filled > 0) ::ftruncate(fd, filled -= 1024);
    ::close(fd);
    const std::uint64_t left = free_blocks();
    // With the file's own 10 blocks, 290 to 292 free ones make 300 to 302: enough for the data,
    // but short of the 303 needed with the pointer blocks. Shrinking the filler can also release
    // one of its pointer blocks, so the count may pass 290.
    faults.expect(left >= 290 && left < 293, "free blocks: " + std::to_string(left));

    const auto full = rollback(path, backups.path());
    faults.expect(said(full) == common::os_error(path, ENOSPC), "full: " + said(full));
    faults.expect(read_file(path) == before, "the file changed");
    faults.expect(stat_of(path).st_ino == was.st_ino, "the file was replaced");
    // The three entries are the tracked file, the filler and the lost+found folder that mkfs
    // creates. Once the filler is gone, two are expected.
    faults.expect(entries_of(disk).size() == 3, "something left beside it");

    ::unlink(filler.c_str());
    const auto fits = rollback(path, backups.path());
    faults.expect(fits.ok(), "with room: " + said(fits));
    faults.expect(read_file(path) == content, "content not restored");
    const struct stat now = stat_of(path);
    // A new inode: the write went to a file beside it, as nothing could be reserved.
    faults.expect(now.st_ino != was.st_ino, "written in place without a reservation");
    faults.expect((now.st_mode & 07777) == 0640, "mode not kept");
    faults.expect(now.st_uid == 65534 && now.st_gid == 65534, "owner not kept");
    faults.expect(entries_of(disk).size() == 2, "something left beside it");
    return faults.text;
  }));
}

// A user who may write the file but not its folder can neither reserve nor write beside it.
TEST_F(Backup, NoReservationAndNoRoomBesideIsRefused) {
  const std::string disk = files / "ext2";
  // Done here, before the child starts, so that user 65534 can reach the backup. The backup itself
  // is handed over inside the child, once it exists.
  ASSERT_EQ(::chown(backups.path().c_str(), 65534, 65534), 0);
  EXPECT_ON_EXT2(on_ext2(disk, 1024, [&] {
    const std::string path = disk + "/shared.conf";
    // The top folder of the new file system belongs to root, so user 65534 cannot create a file in
    // it, although the tracked file itself is handed over to that user below.
    write_file(path, "as it was\n");
    if (!save_backup(path, backups.path())) return std::string("no backup");
    ::chown(backup_of(path).c_str(), 65534, 65534);
    write_file(path, "edited\n");
    ::chown(path.c_str(), 65534, 65534);
    // A child within the child: only the inner one gives up root, since the outer one still has to
    // inspect the result and unmount the disk.
    const int status = test_support::in_child([&] {
      if (!test_support::become_nobody()) return 3;
      const auto result = rollback(path, backups.path());
      return said(result) == path + ": cannot reserve space on this file system" ? 0 : 2;
    });
    Faults faults;
    faults.expect(status == 0, "status " + std::to_string(status));
    faults.expect(read_file(path) == "edited\n", "the file changed");
    faults.expect(entries_of(disk).size() == 2, "something left beside it");
    return faults.text;
  }));
}

// A hard-linked file where no space can be reserved is written in place only when the user
// says so: no leaves it as it was, yes writes it through every link.
TEST_F(Backup, AnUnreservedWriteInPlaceIsAskedFirst) {
  const std::string disk = files / "ext2";
  EXPECT_ON_EXT2(on_ext2(disk, 1024, [&] {
    Faults faults;
    const std::string path = disk + "/linked.conf";
    const std::string other = disk + "/other-name";
    // Both answers run on the same names. The second name is removed and linked again each round,
    // so both names surely share one inode when write_back starts.
    for (const bool yes : {false, true}) {
      write_file(path, "as it was\n");
      ::unlink(other.c_str());
      if (::link(path.c_str(), other.c_str()) != 0) return std::string("no link");
      std::vector<std::string> asked;
      const std::string content = "new\n";
      const auto result = safety::write_back(
          path, content.size(), std::nullopt,
          [&](const safety::ContentSink& put) { return put(content.data(), content.size()); },
          std::nullopt,
          [&](const std::string& question) {
            asked.push_back(question);
            return yes;
          });
      // The whole list is compared, so asking twice or not at all fails just as a different
      // wording would.
      faults.expect(asked == std::vector<std::string>{"linked.conf has other hard links and its "
                                                      "file system cannot reserve space: write "
                                                      "it in place anyway?"},
                    "asked " + std::to_string(asked.size()));
      faults.expect(result.ok() == yes, "result: " + said(result));
      if (!yes) {
        faults.expect(said(result) == path + ": cannot reserve space on this file system",
                      said(result));
      }
      // Reading through the other name tells the two ways of writing apart: a replaced file would
      // leave the old content under that name, while a write in place changes both.
      faults.expect(read_file(other) == (yes ? content : "as it was\n"), "through the link");
      faults.expect(read_file(path) == read_file(other), "links apart");
    }
    return faults.text;
  }));
}

// A file's flags go with its new content: those a new file may have are set on it; append-only
// sends the write in place, which the flag itself then refuses, and the file stays whole.
TEST_F(Backup, FileFlagsAreCarriedOrTheWriteGoesInPlace) {
  const std::string disk = files / "ext2";
  EXPECT_ON_EXT2(on_ext2(disk, 1024, [&] {
    Faults faults;
    const struct {
      int flag;
      bool written;
    } cases[] = {{FS_NODUMP_FL, true}, {FS_NOATIME_FL, true}, {FS_APPEND_FL, false}};
    for (const auto& c : cases) {
      const std::string path = disk + "/flagged.conf";
      write_file(path, "as it was\n");
      const struct stat was = stat_of(path);
      {
        const common::UniqueFd fd(::open(path.c_str(), O_RDONLY));
        int flags = 0;
        ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags);
        // The ioctl sets the complete set of flags, so the present ones are read first and the new
        // one is added; otherwise flags already on the file would be lost.
        flags |= c.flag;
        if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) return std::string("no flag");
      }
      const std::string content = "new\n";
      const auto result = safety::write_back(
          path, content.size(), std::nullopt,
          [&](const safety::ContentSink& put) { return put(content.data(), content.size()); });
      const std::string what = std::to_string(c.flag) + ": ";
      faults.expect(result.ok() == c.written, what + said(result));
      faults.expect(read_file(path) == (c.written ? content : "as it was\n"), what + "content");
      // The inode must change exactly when the write succeeds: a new file carries the first two
      // flags, while the append-only file must still be the old one.
      faults.expect((stat_of(path).st_ino != was.st_ino) == c.written, what + "inode");
      const common::UniqueFd fd(::open(path.c_str(), O_RDONLY));
      int flags = 0;
      faults.expect(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & c.flag) != 0,
                    what + "flag lost");
      // The flag is taken off again so that the next round begins with an ordinary file. An
      // append-only file could neither be truncated nor removed.
      flags &= ~c.flag;
      ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    }
    return faults.text;
  }));
}

// Reading for the diff stops as soon as the content passes the limit, without inflating the
// rest: a small backup that inflates to far more costs no more than the limit.
TEST_F(Backup, ReadingStopsAtTheLimit) {
  struct Case {
    std::size_t size;
    bool within;
  };
  constexpr std::uint64_t LIMIT = 200000;
  // The limit itself is still allowed: 200000 bytes pass and 200001 do not. Empty content is the
  // lower end.
  for (const Case c : {Case{0, true}, Case{LIMIT, true}, Case{LIMIT + 1, false}}) {
    SCOPED_TRACE(c.size);
    const std::string path = tracked("sized.conf", random_bytes(c.size, 5));
    ASSERT_TRUE(save_backup(path, backups.path()));
    auto backup = safety::open_backup(path, backups.path());
    ASSERT_TRUE(backup.ok()) << backup.message();
    const auto read = safety::read_backup(*backup, LIMIT);
    EXPECT_EQ(read.ok(), c.within);
    if (read.ok()) {
      EXPECT_TRUE(read->content == read_file(path));
    } else {
      // Too large is a failure kind of its own, so a caller can tell it from damage.
      EXPECT_EQ(read.kind(), common::Failure::beyond_limit);
      EXPECT_EQ(read.message(), backup->path + ": content over 200000 bytes");
    }
  }

  const std::string path = files / "bomb.conf";
  // bomb.conf itself is never written; open_backup is given its path only to find the backup. The
  // 256 MiB of zeros are four times the 64 MiB limit used below and compress to a small file.
  write_file(backup_of(path), member_of_zeros(std::size_t{256} << 20));
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const int status = test_support::in_child([&] {
    auto backup = safety::open_backup(path, backups.path());
    if (!backup) return 3;
    std::uint64_t taken = 0;
    std::uint64_t total = 0;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto read =
        safety::read_backup(*backup, safety::MAX_COMPARED,
                            [&](safety::Stage stage, std::uint64_t done, std::uint64_t of) {
                              // Keeps the latest progress figures, which show how far the reading
                              // got before it was refused. Returning true only for the comparing
                              // stage means that a report from another stage would stop the
                              // reading and fail the test.
                              taken = done;
                              total = of;
                              return stage == safety::Stage::comparing;
                            });
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const long figures[3] = {after.ru_maxrss - before.ru_maxrss, static_cast<long>(taken),
                             static_cast<long>(total)};
    if (::write(report[1], figures, sizeof figures) != sizeof figures) return 3;
    if (read.ok() || read.kind() != common::Failure::beyond_limit) return 1;
    return read.message() == backup->path + ": content over 64 MiB" ? 0 : 2;
  });
  long figures[3] = {-1, -1, -1};
  ASSERT_EQ(::read(report[0], figures, sizeof figures), static_cast<ssize_t>(sizeof figures));
  ::close(report[0]);
  ::close(report[1]);
  EXPECT_EQ(status, 0) << "1: not refused for its size, 2: another message";
  // 80 MiB leaves room for the 64 MiB that may be held plus some working memory, and stays far
  // below the 256 MiB of the full content.
  EXPECT_LT(figures[0], 80 * 1024) << "peak memory grew by " << figures[0] << " KiB";
  // Zeros compress evenly, so 64 of 256 MiB are reached after about a quarter of the input. Taking
  // half or more would mean that reading went on past the limit.
  EXPECT_LT(figures[1], figures[2] / 2)
      << "took " << figures[1] << " of " << figures[2] << " bytes";
}

TEST_F(Backup, TerminationSignalStopsReading) {
  const std::string path = tracked("long.conf", mixed_content(1000, 1000));
  ASSERT_TRUE(save_backup(path, backups.path()));
  const int status = test_support::in_child([&] {
    auto backup = safety::open_backup(path, backups.path());
    if (!backup) return 3;
    // Without the handlers SIGTERM would simply end the child. With them, raise returns after the
    // handler has run, so the signal is already noted when read_backup starts and has to be
    // noticed during the read.
    common::install_signal_handlers();
    ::raise(SIGTERM);
    const auto read = safety::read_backup(*backup, safety::MAX_COMPARED);
    if (read.ok()) return 1;
    return read.message() == backup->path + ": interrupted" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
