/*
 * Checks how a file's size and modification time become the two short texts of a file row. Sizes
 * and times are first tested as plain values through format_size and format_time, then through
 * real files with set timestamps, whose row comes from file_row_info. Expected clock times are
 * written in UTC, so the tests that depend on them use a fixture that fixes the zone. A row that
 * cannot be built is an empty optional, which row_texts turns into a pair of "unknown".
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "../needs.h"
#include "test_support.h"
#include "view/description.h"

namespace {

TEST(FormatSize, PicksTheUnitBeforeRoundingAndRoundsTiesToEven) {
  constexpr std::uint64_t KB = 1024;
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit depends on the exact byte count, before rounding to one decimal. One byte under a
  // megabyte is still counted in KB: 1048575 / 1024 = 1023.999, which rounds to "1024.0KB" and not
  // "1.0MB". TB is the last unit, so larger sizes just grow: UINT64_MAX is just under 2^64, and
  // 2^64 / 2^40 = 16777216.
  const Case cases[] = {
      {0, "0.0B"},
      {1, "1.0B"},
      {KB - 1, "1023.0B"},
      {KB, "1.0KB"},
      {KB + KB / 4, "1.2KB"},  // 1.25: tie, to even
      {KB + KB / 2, "1.5KB"},
      {KB + 3 * KB / 4, "1.8KB"},  // 1.75: tie, to even
      {KB * 1023 + 972, "1023.9KB"},
      {KB * KB - 1, "1024.0KB"},
      {KB * KB, "1.0MB"},
      {KB * KB * KB, "1.0GB"},
      {KB * KB * KB * KB - 1, "1024.0GB"},
      {KB * KB * KB * KB, "1.0TB"},
      {KB * KB * KB * KB * KB, "1024.0TB"},
      {KB * KB * KB * KB * KB * 3, "3072.0TB"},
      {UINT64_MAX, "16777216.0TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(view::format_size(c.bytes), c.text) << c.bytes;
}

// The texts a file row shows: "unknown" for both when the file cannot be read.
std::pair<std::string, std::string> row_texts(const std::string& path) {
  return view::file_row_info(path).value_or(std::pair{"unknown", "unknown"});
}

// Runs the test body in a fixed time zone and puts the old one back.
class FileInfo : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a zone changed inside one test does
  // not carry over into the next.
  const test_support::ScopedTimeZone utc{"UTC"};
};

TEST_F(FileInfo, TimesToTheMinuteOrToTheSecond) {
  // The first and third times are 59 seconds apart within the same minute. The time -1 must be
  // read as one second before the epoch, not as an error value.
  const struct {
    std::time_t time;
    bool to_the_second;
    const char* text;
  } cases[] = {
      {1'709'622'539, false, "2024-03-05 07:08"},  // seconds dropped, never rounded up
      {1'709'622'539, true, "2024-03-05 07:08:59"},
      {1'709'622'480, true, "2024-03-05 07:08:00"},
      {-1, true, "1969-12-31 23:59:59"},
      {253'402'300'800, true, "unknown"},  // year 10000
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::format_time(c.time, c.to_the_second), c.text) << c.time;
  }
}

TEST_F(FileInfo, LocalTimeToTheMinuteAndSize) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.file("init.lua", 1536);
  // 2024-03-05 07:08:59.9 UTC: seconds are dropped, never rounded up.
  ASSERT_TRUE(test_support::set_mtime(file, 1'709'622'539, 900'000'000));
  EXPECT_EQ(row_texts(file), std::make_pair(std::string("2024-03-05 07:08"), std::string("1.5KB")));
  // The status is read through a link.
  const std::string link = folder.link("link", file);
  EXPECT_EQ(row_texts(link).first, "2024-03-05 07:08");

  // The same timestamp must now read 5 h 30 min later, 07:08 becoming 12:38. tzset makes the C
  // library take up the changed TZ.
  setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30
  tzset();
  EXPECT_EQ(row_texts(file).first, "2024-03-05 12:38");
}

TEST_F(FileInfo, BeforeTheEpoch) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.file("old");
  // Nanoseconds count forward from the whole second, so this is half a second before the epoch.
  // Rounding towards zero would show 1970-01-01 00:00 instead.
  ASSERT_TRUE(test_support::set_mtime(file, -1, 500'000'000));  // 1969-12-31 23:59:59.5
  EXPECT_EQ(row_texts(file).first, "1969-12-31 23:59");
}

TEST_F(FileInfo, AnyFailureGivesUnknownForBoth) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::pair<std::string, std::string> unknown{"unknown", "unknown"};
  for (const std::string& path :
       {folder.path() + "/missing", folder.link("dangling", folder.path() + "/none"),
        folder.file("plain") + "/below-a-file", std::string()}) {
    // Checked on the optional itself, since row_texts gives the same pair for an empty result and
    // for one holding "unknown" twice.
    EXPECT_EQ(view::file_row_info(path), std::nullopt) << path;
    EXPECT_EQ(row_texts(path), unknown) << path;
  }
}

TEST_F(FileInfo, YearsOutsideOneToNineThousandNineHundredNinetyNine) {
  // Only a file system with 64-bit timestamps (tmpfs) can hold these times.
  test_support::TempFolder folder("/dev/shm");
  NEEDS(folder.ok(), "no /dev/shm to hold far-off timestamps");
  const std::string file = folder.file("far");
  // Reads the time back, because a file system may accept a timestamp and store a clamped one.
  const auto set_exactly = [&](long long seconds) {
    struct stat st {};
    return test_support::set_mtime(file, seconds) && ::stat(file.c_str(), &st) == 0 &&
           st.st_mtim.tv_sec == seconds;
  };
  const std::pair<std::string, std::string> unknown{"unknown", "unknown"};

  // This is the first second of year 1, the earliest time shown. The later times are asserted, so
  // a file system that holds this one must hold them too.
  NEEDS(set_exactly(-62'135'596'800), "file system clamps timestamps");
  EXPECT_EQ(row_texts(file), std::make_pair(std::string("0001-01-01 00:00"), std::string("0.0B")));
  ASSERT_TRUE(set_exactly(-62'135'596'801));  // the last second of year 0
  EXPECT_EQ(row_texts(file), unknown);
  ASSERT_TRUE(set_exactly(253'402'300'799));  // 9999-12-31 23:59:59
  EXPECT_EQ(row_texts(file).first, "9999-12-31 23:59");
  ASSERT_TRUE(set_exactly(253'402'300'800));  // year 10000
  EXPECT_EQ(row_texts(file), unknown);
  ASSERT_TRUE(set_exactly(-59'011'459'200));  // 0100-01-01: the year keeps four digits
  EXPECT_EQ(row_texts(file).first, "0100-01-01 00:00");
}

TEST_F(FileInfo, ARowsTextsAndItsPresenceComeFromOneRead) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.file("init.lua", 1536);
  const std::string missing = folder.path() + "/missing";
  const std::string dangling = folder.link("dangling", missing);

  for (const std::string& path : {file, missing, dangling}) {
    const auto info = view::file_row_info(path);
    // The dangling link exists as a link, but its target does not, so it must count as absent.
    EXPECT_EQ(info.has_value(), path == file) << path;
    if (info) {
      EXPECT_EQ(info->second, "1.5KB");
    }
  }
}

}  // namespace
