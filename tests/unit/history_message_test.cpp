/*
 * Checks the pure text functions behind the history, with no store on disk: composing and parsing
 * commit messages, counting lines, spotting binary content, naming the store, tree paths and
 * branch, and encoding the record of backups. Most tests run a table of cases, either sending a
 * value through a writer and its reader and comparing fields, or listing input that must be
 * refused with an empty optional. Exact strings are pinned as well, because a round trip alone
 * would still pass if writer and reader changed their format together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/message.h"
#include "history/store.h"
#include "test_support.h"

namespace {

using history::Event;
using history::Summary;

TEST(HistoryMessage, EveryEventReadsBackAsWritten) {
  // The paths are chosen to strain the escaping: one holds both a real newline and a literal
  // backslash followed by n, which must stay distinct, and another holds bytes that are not UTF-8.
  // The size 18446744073709551615 is the largest 64-bit value.
  const std::vector<Summary> cases = {
      {Event::added, "/home/ana/.ssh/config", 120, 7, 0, false},
      {Event::before_edit, "/etc/hosts", 0, 0, 0, false},
      {Event::after_edit, "/home/ana/with space/f", 10, 1, 1, false},
      {Event::rolled_back, "/home/ana/pic.png", 4096, 0, 0, true},
      {Event::before_restore, "/a\nb\\n/c", 3, 2, 9, false},
      {Event::restored, "/home/\xff\xfe/x", 18446744073709551615ull, 5, 5, false},
      {Event::kept_failing, "/etc/sudoers.d/web", 41, 2, 0, false},
  };
  for (const Summary& summary : cases) {
    const std::string message = history::compose_message(summary);
    SCOPED_TRACE(message);
    // The first newline must fall right at the end of the subject, so a newline in the path has to
    // be escaped there; a raw one would be found earlier.
    EXPECT_EQ(message.find('\n'), history::subject_line(summary.event, summary.path).size());
    const auto parsed = history::parse_message(message);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->event, summary.event);
    EXPECT_EQ(parsed->path, summary.path);
    EXPECT_EQ(parsed->size, summary.size);
    EXPECT_EQ(parsed->binary, summary.binary);
    EXPECT_EQ(parsed->added, summary.added);
    EXPECT_EQ(parsed->removed, summary.removed);
  }
  EXPECT_EQ(history::compose_message({Event::before_edit, "/etc/hosts", 12, 1, 2, false}),
            "before edit /etc/hosts\n\nSize: 12\nLines: +1 -2\n");
  EXPECT_EQ(history::compose_message({Event::restored, "/x", 5, 0, 0, true}),
            "restored /x\n\nSize: 5\nLines: binary\n");
  // Lines not counted yet: no "Lines" trailer, and read back as not counted.
  Summary uncounted{Event::after_edit, "/x", 7, 0, 0, false};
  // The default is counted: the messages above, built without setting it, carry a "Lines" trailer
  // even for +0 -0.
  uncounted.counted = false;
  EXPECT_EQ(history::compose_message(uncounted), "after edit /x\n\nSize: 7\n");
  const auto parsed = history::parse_message("after edit /x\n\nSize: 7\n");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->counted);
  EXPECT_TRUE(history::parse_message("after edit /x\n\nSize: 7\nLines: +1 -0\n")->counted);
}

TEST(HistoryMessage, MessagesNotWrittenByTheStoreAreNotTakenForVersions) {
  // Nearly every case breaks one part of a valid message: an unknown event, no size, a size that
  // is negative or not a number, counts without signs, an empty path, an unknown escape.
  for (const std::string message : {
           "",
           "added /x",
           "Merge branch 'laptop'\n",
           "edited /x\n\nSize: 1\nLines: +1 -0\n",
           "added /x\n\nLines: +1 -0\n",
           "added /x\n\nSize: one\nLines: +1 -0\n",
           "added /x\n\nSize: 1\nLines: 1 0\n",
           "added /x\n\nSize: -1\nLines: +1 -0\n",
           "added /x\n\nSize: 1\nLines: +1 -x\n",
           "added \n\nSize: 1\nLines: +1 -0\n",
           "added /bad\\escape\n\nSize: 1\nLines: +1 -0\n",
       }) {
    EXPECT_FALSE(history::parse_message(message).has_value()) << message;
  }
}

TEST(HistoryMessage, LinesAndBinaryAsADiffCountsThem) {
  EXPECT_EQ(history::count_lines(""), 0u);
  EXPECT_EQ(history::count_lines("a"), 1u);
  EXPECT_EQ(history::count_lines("a\n"), 1u);
  // A last line without its newline still counts, so one newline gives two lines here, while "a\n"
  // gives one.
  EXPECT_EQ(history::count_lines("a\nb"), 2u);
  EXPECT_EQ(history::count_lines("\n\n"), 2u);
  EXPECT_FALSE(history::looks_binary("text\n"));
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would be just "a".
  EXPECT_TRUE(history::looks_binary(std::string("a\0b", 3)));
  // The NUL sits at offset 8000, behind 8000 text bytes, and no longer makes the content binary.
  EXPECT_FALSE(history::looks_binary(std::string(8000, 'x') + std::string(1, '\0')));
}

TEST(HistoryNames, StorePathFollowsXdgStateHomeOnlyWhenAbsolute) {
  const struct {
    std::optional<std::string> xdg;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/home/ana/.local/state/stowly/history.git"},
      {"", "/home/ana/.local/state/stowly/history.git"},
      {"relative/state", "/home/ana/.local/state/stowly/history.git"},
      {"/var/state", "/var/state/stowly/history.git"},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    EXPECT_EQ(history::store_path("/home/ana"), c.expected) << c.xdg.value_or("(unset)");
  }
}

TEST(HistoryNames, TreePathsDropTheLeadingSlashAndRefuseWhatGitCannotHold) {
  EXPECT_EQ(history::tree_path("/home/ana/.ssh/config"), "home/ana/.ssh/config");
  EXPECT_EQ(history::tree_path("/home//ana/"), "home/ana");
  // Only a whole component named .git is refused, in upper or lower case; a name that merely
  // begins with it passes.
  EXPECT_EQ(history::tree_path("/home/ana/.gitconfig"), "home/ana/.gitconfig");
  for (const char* bad :
       {"/", "", "/home/../etc", "/home/./x", "/repo/.git/config", "/repo/.GIT/config"}) {
    EXPECT_FALSE(history::tree_path(bad).has_value()) << bad;
  }
  const std::string branch = history::host_branch();
  EXPECT_EQ(branch.rfind("refs/heads/", 0), 0u);
  EXPECT_GT(branch.size(), std::string("refs/heads/").size());
  // The search starts at 11, the length of "refs/heads/", so it covers the host's part, which may
  // hold none of these characters that git forbids in reference names.
  EXPECT_EQ(branch.find_first_of(" ~^:?*[\\", 11), std::string::npos);
}

TEST(HistoryBackupRecord, EntriesReadBackAndEveryCutIsRefusedOrAWholePrefix) {
  // The length 16 takes in the literal's 15 bytes and its closing NUL, so that source has a NUL
  // both inside and at its end.
  const std::vector<history::BackupEntry> entries = {
      {"/tmp/config.confbak", "/home/ana/.ssh/config", 0xdeadbeef, 120},
      {"/tmp/odd name\n.confbak", std::string("/home/ana/\0\xff\n 7", 16), 0, 0},
      {"/tmp/x.confbak", "/etc/x", 0xffffffff, 18446744073709551615ull},
  };
  const std::string text = history::encode_backup_entries(entries);
  const auto decoded = history::decode_backup_entries(text);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*decoded)[i].backup, entries[i].backup);
    EXPECT_EQ((*decoded)[i].source, entries[i].source);
    EXPECT_EQ((*decoded)[i].crc32, entries[i].crc32);
    EXPECT_EQ((*decoded)[i].size, entries[i].size);
  }
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    const auto partial = history::decode_backup_entries(text.substr(0, cut));
    if (!partial) continue;
    // Only a cut at an entry's end reads, and then as the entries before it.
    ASSERT_LT(partial->size(), entries.size());
    // Encoding the entries again must give the cut text byte for byte, which exposes an entry
    // misread or silently dropped.
    EXPECT_EQ(history::encode_backup_entries(*partial), text.substr(0, cut));
  }
}

}  // namespace
