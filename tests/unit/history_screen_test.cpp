#include "dialogs/history_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using history::Event;

constexpr std::int64_t AT_16_48 = 1'709'657'280;  // 2024-03-05 16:48:00 UTC
const std::string MINUS = "\xE2\x88\x92";         // −

history::Version version(std::int64_t time, Event event, std::uint64_t size, std::uint64_t added,
                         std::uint64_t removed, std::string host = "alpha") {
  history::Version out;
  out.time = time;
  out.event = event;
  out.size = size;
  out.added = added;
  out.removed = removed;
  out.host = std::move(host);
  return out;
}

// Edits a few seconds apart read the same to the minute: every time of a version is written
// to the second, in the rows, the title and the labels of diffs.
TEST(HistoryScreen, VersionsOfOneMinuteAreToldApartBySeconds) {
  const test_support::ScopedTimeZone utc("UTC");
  const std::vector<history::Version> versions = {
      version(AT_16_48 + 59, Event::after_edit, 6, 1, 2),
      version(AT_16_48 + 31, Event::after_edit, 7, 2, 0),
      version(AT_16_48 + 3, Event::after_edit, 5, 5, 0),
  };
  const view::Frame frame = dialogs::HistoryScreen("/home/u/.bashrc", versions).frame(24, 80);
  ASSERT_GE(frame.size(), 6u);
  EXPECT_EQ(frame[1].text, " 3 versions since 2024-03-05 16:48:03");
  EXPECT_EQ(frame[3].text, " 2024-03-05 16:48:59  after edit       6.0B  +1 " + MINUS + "2");
  EXPECT_EQ(frame[4].text, " 2024-03-05 16:48:31  after edit       7.0B  +2 " + MINUS + "0");
  EXPECT_EQ(frame[5].text, " 2024-03-05 16:48:03  after edit       5.0B  +5 " + MINUS + "0");
  EXPECT_EQ(dialogs::version_label(versions[1], true), "2024-03-05 16:48:31 on alpha");
  EXPECT_EQ(dialogs::version_label(versions[1], false), "2024-03-05 16:48:31");

  const view::Frame one =
      dialogs::HistoryScreen("/home/u/.bashrc", {versions.back()}).frame(24, 80);
  EXPECT_EQ(one[1].text, " 1 version since 2024-03-05 16:48:03");
}

// The widest row, with a column of machines, still fits 80 columns whole with its seconds.
TEST(HistoryScreen, TheWidestRowFitsEightyColumns) {
  const test_support::ScopedTimeZone utc("UTC");
  const std::vector<history::Version> versions = {
      version(AT_16_48 + 9, Event::before_rollback, 1024ull * 1024 * 1024 - 1, 99999, 99999,
              "workstation1"),
      version(AT_16_48, Event::added, 1, 1, 0, "laptop"),
  };
  const view::Frame frame =
      dialogs::HistoryScreen("/home/u/.bashrc", versions, {}, {}, {"laptop", "workstation1"})
          .frame(24, 80);
  ASSERT_GE(frame.size(), 5u);
  EXPECT_EQ(
      frame[3].text,
      " 2024-03-05 16:48:09  workstation1  before rollback  1024.0MB  +99999 " + MINUS + "99999");
  EXPECT_EQ(frame[4].text,
            " 2024-03-05 16:48:00  laptop        added            1.0B  +1 " + MINUS + "0");
}

// A remote names its branches as it likes: a long name is cut with "…" and the columns after
// it stay; `p` compares with the same machine's version before, whatever rows lie between.
TEST(HistoryScreen, ALongHostIsCutAndTheVersionBeforeIsTheSameMachines) {
  const test_support::ScopedTimeZone utc("UTC");
  const std::string hostile(200, 'x');
  const std::vector<history::Version> versions = {
      version(AT_16_48 + 9, Event::after_edit, 1, 1, 0, hostile),
      version(AT_16_48 + 5, Event::after_edit, 2, 1, 0, "laptop"),
      version(AT_16_48, Event::added, 3, 1, 0, hostile),
  };
  dialogs::HistoryScreen screen("/home/u/.bashrc", versions, {}, {}, {"laptop", hostile});
  const view::Frame frame = screen.frame(24, 80);
  ASSERT_GE(frame.size(), 6u);
  EXPECT_EQ(frame[3].text, " 2024-03-05 16:48:09  " + std::string(14, 'x') +
                               "\xE2\x80\xA6  after edit       1.0B  +1 " + MINUS + "0");
  EXPECT_EQ(frame[4].text,
            " 2024-03-05 16:48:05  laptop           after edit       2.0B  +1 " + MINUS + "0");
  screen.selected = 0;
  ASSERT_NE(screen.previous_version(), nullptr);
  EXPECT_EQ(screen.previous_version()->time, AT_16_48);
  screen.selected = 1;
  EXPECT_EQ(screen.previous_version(), nullptr);
  screen.selected = 2;
  EXPECT_EQ(screen.previous_version(), nullptr);
}

// A machine whose branch the remote no longer has is said so in the title; why an action
// showed nothing takes the bottom line until the next key.
TEST(HistoryScreen, AMachineGoneAndANoticeAreSaid) {
  const std::vector<history::Version> versions = {
      version(AT_16_48 + 5, Event::after_edit, 2, 1, 0, "beta"),
      version(AT_16_48, Event::added, 3, 1, 0, "laptop"),
  };
  dialogs::HistoryScreen screen("/e", versions, {}, {}, {"laptop", "beta"}, {"beta"});
  view::Frame frame = screen.frame(24, 80);
  EXPECT_EQ(frame.front().text, " history /e from laptop, beta (no longer on the remote)");
  EXPECT_EQ(frame.back().text.rfind(" version 2 of 2 ", 0), 0u) << frame.back().text;
  screen.notice = "history unreadable: the time is not a date";
  EXPECT_EQ(screen.frame(24, 80).back().text, " history unreadable: the time is not a date");
  screen.handle_key('j', 24);
  EXPECT_EQ(screen.frame(24, 80).back().text.rfind(" version 1 of 2 ", 0), 0u);
}

}  // namespace

namespace {

// An edit kept while its check failed lines up with the other edits and says so at its end.
TEST(HistoryScreen, AnEditKeptWhileItsCheckFailedSaysSo) {
  const test_support::ScopedTimeZone utc("UTC");
  const std::vector<history::Version> versions = {
      version(AT_16_48 + 9, Event::kept_failing, 6, 1, 0),
      version(AT_16_48, Event::before_edit, 5, 5, 0),
  };
  const view::Frame frame = dialogs::HistoryScreen("/etc/fstab", versions).frame(24, 80);
  ASSERT_GE(frame.size(), 5u);
  EXPECT_EQ(frame[3].text, " 2024-03-05 16:48:09  after edit       6.0B  +1 " + MINUS +
                               "0  kept, fails its check");
}

}  // namespace
