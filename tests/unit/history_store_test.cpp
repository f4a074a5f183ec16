#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../needs.h"
#include "common/files.h"
#include "common/result.h"
#include "dialogs/history_screen.h"
#include "history/pack.h"
#include "history/store.h"
#include "test_support.h"

namespace {

using common::Failure;
using history::Event;
using history::Outcome;
using history::Store;
using test_support::TempFolder;

const std::string FILE_A = "/home/ana/.ssh/config";
const std::string FILE_B = "/home/ana/.bashrc";

using test_support::Ran;
using test_support::run;

bool have_git() {
  return run("git --version").status == 0;
}

// Every file under `folder` with its content, to show that nothing was touched.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().string()] = test_support::read_file(entry.path().string());
    }
  }
  return files;
}

std::string numbered_lines(int count, int changed_line, const std::string& change) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += i == changed_line ? change : "line " + std::to_string(i);
    text += '\n';
  }
  return text;
}

class HistoryStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.ok()); }
  std::string git(const std::string& arguments) const {
    return "git --git-dir='" + store_path + "' " + arguments;
  }
  std::string loose_object_of(const std::string& id) const {
    return store_path + "/objects/" + id.substr(0, 2) + "/" + id.substr(2);
  }

  TempFolder folder;
  const std::string store_path = folder / "state/stowly/history.git";
  Store store{store_path, "refs/heads/testhost"};
};

TEST_F(HistoryStore, RecordsVersionsNewestFirstAndSkipsEqualContent) {
  const std::string first = numbered_lines(10, -1, "");
  const std::string second = numbered_lines(10, 3, "changed");
  const std::string third = second + "one more\n";

  auto outcome = store.record(FILE_A, first, Event::added, 1700000000);
  ASSERT_TRUE(outcome) << outcome.message();
  EXPECT_EQ(*outcome, Outcome::recorded);
  outcome = store.record(FILE_A, first, Event::before_edit, 1700000100);
  ASSERT_TRUE(outcome) << outcome.message();
  EXPECT_EQ(*outcome, Outcome::unchanged);
  ASSERT_EQ(*store.record(FILE_B, "alias ll='ls -l'\n", Event::added, 1700000150),
            Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_A, second, Event::after_edit, 1700000200), Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_A, third, Event::after_edit, 1700000300), Outcome::recorded);
  // Equal to an older version but not to the latest: a new version.
  ASSERT_EQ(*store.record(FILE_A, first, Event::rolled_back, 1700000400), Outcome::recorded);

  auto versions = store.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  ASSERT_EQ(versions->size(), 4u);
  // A first version's lines cost nothing to count; a later one's need a diff, which the
  // record leaves to the listing: what it changed is read back for that.
  const struct {
    Event event;
    std::int64_t time;
    std::size_t size;
    bool counted;
    std::uint64_t added;
    std::string before;
  } expected[] = {
      {Event::rolled_back, 1700000400, first.size(), false, 0, third},
      {Event::after_edit, 1700000300, third.size(), false, 0, second},
      {Event::after_edit, 1700000200, second.size(), false, 0, first},
      {Event::added, 1700000000, first.size(), true, 10, ""},
  };
  const std::string contents[] = {first, third, second, first};
  for (std::size_t i = 0; i < 4; ++i) {
    const history::Version& version = (*versions)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(version.event, expected[i].event);
    EXPECT_EQ(version.time, expected[i].time);
    EXPECT_EQ(version.size, expected[i].size);
    EXPECT_EQ(version.counted, expected[i].counted);
    EXPECT_EQ(version.added, expected[i].added);
    EXPECT_EQ(version.removed, 0u);
    EXPECT_FALSE(version.binary);
    EXPECT_EQ(version.commit.size(), 40u);
    auto content = store.read(version.commit, FILE_A);
    ASSERT_TRUE(content) << content.message();
    EXPECT_EQ(*content, contents[i]);
    auto change = store.read_change(version.commit, FILE_A);
    ASSERT_TRUE(change) << change.message();
    EXPECT_EQ(change->after, contents[i]);
    EXPECT_EQ(change->before, expected[i].before);
  }
  // Figures counted once are kept beside the history, and a line cut short there is passed
  // over.
  store.keep_figures((*versions)[0].commit, {1, 2, false});
  store.keep_figures((*versions)[1].commit, {0, 0, true});
  {
    const int cache = ::open((store_path + "/stowly-figures").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(cache, 0);
    const std::string cut = (*versions)[2].commit + " +4";
    ASSERT_EQ(::write(cache, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
    ::close(cache);
  }
  auto counted = Store(store_path, "refs/heads/testhost").versions(FILE_A);
  ASSERT_TRUE(counted) << counted.message();
  EXPECT_TRUE((*counted)[0].counted);
  EXPECT_EQ((*counted)[0].added, 1u);
  EXPECT_EQ((*counted)[0].removed, 2u);
  EXPECT_TRUE((*counted)[1].counted);
  EXPECT_TRUE((*counted)[1].binary);
  EXPECT_FALSE((*counted)[2].counted);
  auto other = store.versions(FILE_B);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ((*other)[0].added, 1u);
  // A commit that did not record FILE_B still holds its latest version.
  auto kept = store.read((*versions)[0].commit, FILE_B);
  ASSERT_TRUE(kept) << kept.message();
  EXPECT_EQ(*kept, "alias ll='ls -l'\n");

  auto none = store.versions("/home/ana/never");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto missing = store.read((*versions)[0].commit, "/home/ana/never");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.kind(), Failure::not_found);

  // Every folder the store made is the user's alone.
  for (const std::string& made : {folder / "state", folder / "state/stowly", store_path,
                                  store_path + "/objects", store_path + "/refs/heads"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
}

TEST_F(HistoryStore, AMissingStoreIsNoHistoryAndReadingNeverCreatesIt) {
  auto versions = store.versions(FILE_A);
  ASSERT_FALSE(versions);
  EXPECT_EQ(versions.kind(), Failure::not_found);
  EXPECT_NE(versions.message().find(store_path), std::string::npos) << versions.message();
  auto content = store.read(std::string(40, 'a'), FILE_A);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.kind(), Failure::not_found);
  auto source = store.backup_source("/tmp/config.confbak", 1, 1);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.kind(), Failure::not_found);
  EXPECT_FALSE(std::filesystem::exists(folder / "state"));
}

TEST_F(HistoryStore, TheEventsComeBackInTheOrderTheyHappened) {
  const Event events[] = {Event::added,       Event::before_edit,    Event::after_edit,
                          Event::rolled_back, Event::before_restore, Event::restored};
  for (int i = 0; i < 6; ++i) {
    auto outcome =
        store.record(FILE_A, "version " + std::to_string(i) + "\n", events[i], 1700000000 + i * 60);
    ASSERT_TRUE(outcome) << outcome.message();
  }
  auto versions = store.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  ASSERT_EQ(versions->size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ((*versions)[5 - i].event, events[i]) << i;
    EXPECT_EQ((*versions)[5 - i].time, 1700000000 + i * 60) << i;
  }
  // The listing may stop early.
  int seen = 0;
  auto walked = store.for_each_version(FILE_A, [&](const history::Version&) { return ++seen < 2; });
  ASSERT_TRUE(walked);
  EXPECT_EQ(seen, 2);
}

// The summary of a path under the cursor is summed up by one walk and kept while the branch
// stays where it is; when the branch grows, only the new commits are read, and when it moves
// anywhere else, everything is summed anew.
TEST_F(HistoryStore, TheSummaryOfAPathIsReadOnceAndFollowsTheBranch) {
  NEEDS(have_git(), "git is not installed (scripts/install-deps installs it)");
  const auto expect = [&](Store& from, const std::string& file, std::size_t versions) {
    auto summary = from.summary(file);
    ASSERT_TRUE(summary) << summary.message();
    EXPECT_EQ(summary->versions, versions) << file;
    auto listed = from.versions(file);
    ASSERT_TRUE(listed);
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ(summary->newest_commit, listed->front().commit) << file;
    EXPECT_EQ(summary->newest_time, listed->front().time) << file;
  };
  EXPECT_EQ(store.summary(FILE_A).kind(), Failure::not_found);
  const auto record = [&](const std::string& file, int version) {
    ASSERT_TRUE(store.record(file, std::to_string(version) + "\n", Event::after_edit,
                             1700000000 + version));
  };
  record(FILE_A, 1);
  const std::string first = (*store.versions(FILE_A))[0].commit;
  record(FILE_B, 2);
  record(FILE_A, 3);
  const std::string third = (*store.versions(FILE_A))[0].commit;
  record(FILE_A, 4);
  expect(store, FILE_A, 3);
  expect(store, FILE_B, 1);
  auto none = store.summary("/home/ana/never");
  ASSERT_TRUE(none) << none.message();
  EXPECT_EQ(none->versions, 0u);

  ASSERT_EQ(run(git("update-ref refs/heads/testhost " + third)).status, 0);
  expect(store, FILE_A, 2);
  record(FILE_A, 5);
  expect(store, FILE_A, 3);

  // Read once: a commit damaged since is not read again while the branch stays, nor when it
  // grows past it; a fresh walk meets it.
  const std::string object = loose_object_of(first);
  ::chmod(object.c_str(), 0644);
  test_support::write_file(object, "");
  EXPECT_EQ(store.summary(FILE_A)->versions, 3u);
  record(FILE_A, 6);
  EXPECT_EQ(store.summary(FILE_A)->versions, 4u);
  EXPECT_EQ(Store(store_path, "refs/heads/testhost").summary(FILE_A)->versions, 3u);
  EXPECT_EQ(store.summary(FILE_B)->versions, 1u);
}

// A new window takes the counts an earlier one kept with the branch's tip, and reads only
// what the branch grew by since; kept counts of another branch, or a damaged file, are walked
// past.
TEST_F(HistoryStore, KeptSummariesSpareANewWindowTheWalk) {
  ASSERT_TRUE(store.record(FILE_A, "1\n", Event::after_edit, 1700000001));
  const std::string tip = (*store.versions(FILE_A))[0].commit;
  history::Summed kept;
  ASSERT_EQ(git_oid_fromstr(&kept.tip, tip.c_str()), 0);
  const std::string odd = "/home/ana/a\nb\x01\xff";
  kept.paths[FILE_A] = {41, 1700000001, tip};
  kept.paths[odd] = {7, 1600000000, tip};
  history::keep_summaries(store_path, "refs/heads/testhost", kept);

  const auto read_back = history::read_summaries(store_path, "refs/heads/testhost");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->paths.size(), 2u);
  EXPECT_EQ(read_back->paths.at(odd).versions, 7u);
  EXPECT_EQ(read_back->paths.at(odd).newest_time, 1600000000);
  EXPECT_FALSE(history::read_summaries(store_path, "refs/heads/otherhost"));

  Store window(store_path, "refs/heads/testhost");
  EXPECT_EQ(window.summary(FILE_A)->versions, 41u);
  ASSERT_TRUE(window.record(FILE_A, "2\n", Event::after_edit, 1700000002));
  EXPECT_EQ(window.summary(FILE_A)->versions, 42u);
  EXPECT_EQ(Store(store_path, "refs/heads/testhost").summary(FILE_A)->versions, 42u);

  const std::string file = store_path + "/stowly-summaries";
  for (const std::string& damaged :
       {std::string("refs/heads/testhost\0") + tip.substr(0, 20),
        std::string("refs/heads/testhost\0", 20) + tip + std::string("\0x\0", 3)}) {
    test_support::write_file(file, damaged);
    EXPECT_FALSE(history::read_summaries(store_path, "refs/heads/testhost"));
    EXPECT_EQ(Store(store_path, "refs/heads/testhost").summary(FILE_A)->versions, 2u);
  }
}

TEST_F(HistoryStore, BinaryAndOversizedContent) {
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  ASSERT_EQ(*store.record(FILE_A, binary, Event::added), Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_A, "now text\n", Event::after_edit), Outcome::recorded);
  auto versions = store.versions(FILE_A);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_TRUE((*versions)[1].binary);
  EXPECT_EQ((*versions)[1].size, binary.size());
  EXPECT_FALSE((*versions)[0].binary);
  // Binary before: diff says so when the version is counted.
  EXPECT_FALSE((*versions)[0].counted);
  EXPECT_EQ(*store.read((*versions)[1].commit, FILE_A), binary);

  const std::string too_large(history::MAX_CONTENT + 1, 'x');
  auto refused = store.record(FILE_B, too_large, Event::added);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.kind(), Failure::beyond_limit);
  EXPECT_NE(refused.message().find(FILE_B), std::string::npos) << refused.message();
  EXPECT_NE(refused.message().find("64 MiB"), std::string::npos) << refused.message();

  // From a descriptor: the limit holds however the content comes.
  const std::string large_file = folder.file("large", history::MAX_CONTENT + 1);
  common::UniqueFd large(::open(large_file.c_str(), O_RDONLY));
  auto from_large = store.record_from(FILE_B, large.get(), Event::added);
  ASSERT_FALSE(from_large);
  EXPECT_EQ(from_large.kind(), Failure::beyond_limit);
  std::filesystem::remove(large_file);

  test_support::write_file(folder / "small", "from a descriptor\n");
  common::UniqueFd small(::open((folder / "small").c_str(), O_RDONLY));
  auto from_small = store.record_from(FILE_B, small.get(), Event::added);
  ASSERT_TRUE(from_small) << from_small.message();
  auto b = store.versions(FILE_B);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ(*store.read((*b)[0].commit, FILE_B), "from a descriptor\n");
}

TEST_F(HistoryStore, TwoProcessesRecordingAtOnceLoseNothing) {
  ASSERT_EQ(*store.record(FILE_B, "start\n", Event::added), Outcome::recorded);
  constexpr int PER_PROCESS = 50;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Store own(store_path, "refs/heads/testhost");
      for (int i = 0; i < PER_PROCESS; ++i) {
        const std::string content =
            "process " + std::to_string(process) + " version " + std::to_string(i) + "\n";
        auto outcome = own.record(FILE_A, content, Event::after_edit);
        if (!outcome || *outcome != Outcome::recorded) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto versions = store.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  ASSERT_EQ(versions->size(), 2u * PER_PROCESS);
  std::map<std::string, int> seen;
  for (const history::Version& version : *versions) {
    auto content = store.read(version.commit, FILE_A);
    ASSERT_TRUE(content) << content.message();
    ++seen[*content];
  }
  EXPECT_EQ(seen.size(), 2u * PER_PROCESS);
  EXPECT_EQ(store.versions(FILE_B)->size(), 1u);
}

TEST_F(HistoryStore, ADamagedRepositoryIsReportedAndLeftAsItIs) {
  ASSERT_EQ(*store.record(FILE_A, "one\n", Event::added), Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_A, "two\n", Event::after_edit), Outcome::recorded);
  const std::string tip = (*store.versions(FILE_A))[0].commit;

  // A commit object cut short.
  const std::string object = loose_object_of(tip);
  ASSERT_TRUE(std::filesystem::exists(object));
  const std::string whole = test_support::read_file(object);
  ::chmod(object.c_str(), 0644);
  test_support::write_file(object, whole.substr(0, whole.size() / 2));
  {
    const auto before = snapshot(store_path);
    Store fresh(store_path, "refs/heads/testhost");
    // The damaged commit hides only its own version.
    std::string unreadable;
    auto listed = fresh.versions(FILE_A, &unreadable);
    ASSERT_TRUE(listed) << listed.message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(*fresh.read((*listed)[0].commit, FILE_A), "one\n");
    EXPECT_EQ(unreadable.rfind(store_path + ": ", 0), 0u) << unreadable;
    auto recorded = fresh.record(FILE_A, "three\n", Event::after_edit);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.message().rfind(store_path + ": ", 0), 0u) << recorded.message();
    const auto after = snapshot(store_path);
    // Only objects may have been added by the failed record; nothing there was changed.
    for (const auto& [path, content] : before) {
      ASSERT_TRUE(after.count(path)) << path;
      EXPECT_EQ(after.at(path), content) << path;
    }
    EXPECT_EQ(after.at(store_path + "/refs/heads/testhost"), tip + "\n");
  }
  test_support::write_file(object, whole);

  // A branch file with garbage in it.
  const std::string ref = store_path + "/refs/heads/testhost";
  test_support::write_file(ref, "not a commit id\n");
  {
    Store fresh(store_path, "refs/heads/testhost");
    auto recorded = fresh.record(FILE_A, "three\n", Event::after_edit);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.kind(), Failure::failed);
    EXPECT_EQ(recorded.message().rfind(store_path + ": ", 0), 0u) << recorded.message();
    EXPECT_EQ(test_support::read_file(ref), "not a commit id\n");
    EXPECT_FALSE(fresh.versions(FILE_A));
  }

  // Not a repository at all: a folder of someone's files at the store's path.
  const std::string other = folder / "other/history.git";
  folder.file("other/history.git/notes.txt", 10);
  ::chmod((folder / "other/history.git").c_str(), 0700);
  Store elsewhere(other, "refs/heads/testhost");
  auto refused = elsewhere.record(FILE_A, "x\n", Event::added);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find(other), std::string::npos) << refused.message();
  EXPECT_FALSE(std::filesystem::exists(other + "/objects"));
}

TEST_F(HistoryStore, AStoreNotTheUsersOwnIsRefused) {
  ASSERT_EQ(*store.record(FILE_A, "one\n", Event::added), Outcome::recorded);
  NEEDS(::geteuid() == 0, "needs root to run the check as user 65534");

  // As another user, the store of root is not theirs (the folders above it let them by).
  ASSERT_EQ(::chmod((folder / "state").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder / "state/stowly").c_str(), 0755), 0);
  const int status = test_support::in_child([&] {
    if (!test_support::become_nobody()) return 2;
    Store theirs(store_path, "refs/heads/testhost");
    auto recorded = theirs.record(FILE_A, "two\n", Event::after_edit);
    if (recorded) return 3;
    if (recorded.message().find("owned by another user") == std::string::npos) return 4;
    if (recorded.message().rfind(store_path + ": ", 0) != 0) return 5;
    auto listed = theirs.versions(FILE_A);
    if (listed || listed.message().find("owned by another user") == std::string::npos) return 6;
    return 0;
  });
  EXPECT_EQ(status, 0);

  // A store anyone may write could hold anything.
  ASSERT_EQ(::chmod(store_path.c_str(), 0777), 0);
  auto open = store.record(FILE_A, "two\n", Event::after_edit);
  ASSERT_FALSE(open);
  EXPECT_NE(open.message().find("writable by other users"), std::string::npos) << open.message();
  ASSERT_EQ(::chmod(store_path.c_str(), 0700), 0);

  ASSERT_EQ(::chown(store_path.c_str(), 65534, 65534), 0);
  auto foreign = store.record(FILE_A, "two\n", Event::after_edit);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.message().find("owned by another user"), std::string::npos)
      << foreign.message();
  ASSERT_EQ(::chown(store_path.c_str(), 0, 0), 0);
  EXPECT_EQ(store.versions(FILE_A)->size(), 1u);
}

TEST_F(HistoryStore, AFullDiskFailsWithItsCauseAndKeepsTheBranch) {
  ASSERT_EQ(*store.record(FILE_A, "one\n", Event::added), Outcome::recorded);
  const int status = test_support::in_child([&] {
    test_support::limit_file_size(4096);
    Store limited(store_path, "refs/heads/testhost");
    // Random bytes do not compress below the limit.
    std::string content(64 * 1024, '\0');
    unsigned state = 12345;
    for (char& c : content) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    auto recorded = limited.record(FILE_A, content, Event::after_edit);
    if (recorded) return 3;
    if (recorded.message().rfind(store_path + ": ", 0) != 0) return 4;
    if (recorded.message().find("File too large") == std::string::npos) {
      std::fprintf(stderr, "%s\n", recorded.message().c_str());
      return 5;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  auto versions = store.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  EXPECT_EQ(versions->size(), 1u);
}

TEST_F(HistoryStore, PackingKeepsEveryVersionReadable) {
  const std::string base = numbered_lines(300, -1, "");
  constexpr int COUNT = 150;
  const auto count_objects = [&] {
    std::pair<std::size_t, std::size_t> loose_and_packs;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(store_path + "/objects")) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.size() == 38) ++loose_and_packs.first;
      if (entry.path().extension() == ".pack") ++loose_and_packs.second;
    }
    return loose_and_packs;
  };
  // As after each edit: packed once loose objects pile up.
  for (int i = 0; i < COUNT; ++i) {
    auto outcome = store.record(FILE_A, numbered_lines(300, i % 300, "edit " + std::to_string(i)),
                                Event::after_edit);
    ASSERT_TRUE(outcome) << outcome.message();
    ASSERT_TRUE(store.pack(false));
  }
  const auto [loose, packs] = count_objects();
  EXPECT_LT(loose, history::packing::LOOSE_TO_PACK);
  // Packs roll up, so they stay few as the store grows.
  EXPECT_LE(packs, 6u);
  ASSERT_TRUE(store.pack());
  EXPECT_EQ(count_objects().first, 0u);
  EXPECT_LE(count_objects().second, 4u);

  Store fresh(store_path, "refs/heads/testhost");
  auto versions = fresh.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  ASSERT_EQ(versions->size(), static_cast<std::size_t>(COUNT));
  for (int i = 0; i < COUNT; ++i) {
    auto content = fresh.read((*versions)[COUNT - 1 - i].commit, FILE_A);
    ASSERT_TRUE(content) << content.message();
    EXPECT_EQ(*content, numbered_lines(300, i % 300, "edit " + std::to_string(i)));
  }
  if (have_git()) {
    const Ran fsck = run(git("fsck --strict --no-dangling"));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  }
}

// Packing after edits keeps this machine's own packs few however the store grows, and never
// reads a pack marked kept (as a pull leaves other machines' objects) nor one holding an
// object larger than any version (as an older pull left them): that one is kept from then on.
TEST_F(HistoryStore, RollUpsKeepOwnPacksFewAndLeaveOthersAlone) {
  NEEDS(have_git(), "git is not installed (scripts/install-deps installs it)");
  const std::string packs = store_path + "/objects/pack/";
  const std::string other = folder / "other.git";
  ASSERT_EQ(run("git init -q --bare '" + other + "'").status, 0);
  // A pack in the store of the one object `blob` writes, made by plain git elsewhere.
  const auto pack_of = [&](const std::string& blob) {
    const Ran made = run(blob + " | git --git-dir='" + other + "' hash-object -w --stdin | git " +
                         "--git-dir='" + other + "' pack-objects -q '" + packs + "pack'");
    EXPECT_EQ(made.status, 0) << made.output;
    return packs + "pack-" + made.output.substr(0, 40);
  };
  ASSERT_TRUE(store.record(FILE_A, "first\n", Event::added));
  const std::string huge =
      pack_of("head -c " + std::to_string(history::MAX_CONTENT + 1) + " /dev/zero");
  const std::string theirs = pack_of("echo theirs");
  test_support::write_file(theirs + ".keep", "");
  const std::string huge_pack = test_support::read_file(huge + ".pack");
  const std::string their_pack = test_support::read_file(theirs + ".pack");
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open_bare(&raw, store_path.c_str()), 0);
  const std::unique_ptr<git_repository, decltype(&git_repository_free)> repo(raw,
                                                                             git_repository_free);

  // A version about the size of the huge pack on disk, so that rolling up would take it in.
  std::mt19937 random(38);
  std::string noise;
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>('a' + random() % 26);
  ASSERT_TRUE(store.record(FILE_B, noise, Event::added));
  ASSERT_TRUE(history::packing::pack_loose(repo.get(), store_path, 1, UINT64_MAX));
  EXPECT_TRUE(common::exists(huge + ".keep"));

  // A limit of one byte on each roll-up: only the share of the store it may take anyway.
  const auto own_packs = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(packs)) {
      const std::string base = entry.path().string();
      if (entry.path().extension() == ".pack" &&
          !common::exists(base.substr(0, base.size() - 5) + ".keep")) {
        ++count;
      }
    }
    return count;
  };
  constexpr int COUNT = 150;
  std::size_t most = 0;
  for (int i = 0; i < COUNT; ++i) {
    ASSERT_TRUE(
        store.record(FILE_A, numbered_lines(60, i % 60, std::to_string(i)), Event::after_edit));
    ASSERT_TRUE(history::packing::pack_loose(repo.get(), store_path, 1, 1));
    most = std::max(most, own_packs());
  }
  EXPECT_LE(most, 32u);
  EXPECT_EQ(test_support::read_file(huge + ".pack"), huge_pack);
  EXPECT_EQ(test_support::read_file(theirs + ".pack"), their_pack);
  auto versions = Store(store_path, "refs/heads/testhost").versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  EXPECT_EQ(versions->size(), static_cast<std::size_t>(COUNT + 1));
  const Ran fsck = run(git("fsck --strict --no-dangling"));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(HistoryStore, GitItselfReadsTheStory) {
  NEEDS(have_git(), "git is not installed (scripts/install-deps installs it)");
  ASSERT_EQ(*store.record(FILE_A, "Host a\n", Event::added, 1700000000), Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_A, "Host a\n", Event::before_edit, 1700000060), Outcome::unchanged);
  ASSERT_EQ(*store.record(FILE_A, "Host a\nHost b\n", Event::after_edit, 1700000120),
            Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_B, "export A=1\n", Event::added, 1700000130), Outcome::recorded);
  ASSERT_EQ(*store.record(FILE_A, "Host a\n", Event::rolled_back, 1700000180), Outcome::recorded);
  ASSERT_TRUE(store.note_backup("/tmp/config.confbak", FILE_A, 0x1234abcd, 99));

  const Ran fsck = run(git("fsck --strict --no-dangling"));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(fsck.output.find("error"), std::string::npos) << fsck.output;
  EXPECT_EQ(fsck.output.find("warning"), std::string::npos) << fsck.output;

  const Ran log = run(git("log -p --format='%s|%an|%ae|%at' -- home/ana/.ssh/config"));
  ASSERT_EQ(log.status, 0) << log.output;
  const std::size_t rolled = log.output.find("rolled back " + FILE_A + "|");
  const std::size_t edited = log.output.find("after edit " + FILE_A + "|");
  const std::size_t added = log.output.find("added " + FILE_A + "|");
  ASSERT_NE(rolled, std::string::npos) << log.output;
  ASSERT_NE(edited, std::string::npos) << log.output;
  ASSERT_NE(added, std::string::npos) << log.output;
  EXPECT_LT(rolled, edited);
  EXPECT_LT(edited, added);
  EXPECT_NE(log.output.find("-Host b", rolled), std::string::npos) << log.output;
  EXPECT_NE(log.output.find("+Host b", edited), std::string::npos) << log.output;
  EXPECT_NE(log.output.find("|1700000000"), std::string::npos) << log.output;
  EXPECT_EQ(log.output.find(".bashrc"), std::string::npos) << log.output;
  EXPECT_NE(log.output.find("@testhost|"), std::string::npos) << log.output;

  // HEAD is the branch, so a plain `git log` shows it.
  EXPECT_EQ(run(git("symbolic-ref HEAD")).output, "refs/heads/testhost\n");
  EXPECT_EQ(run(git("show HEAD:home/ana/.bashrc")).output, "export A=1\n");

  // A commit someone else put on the branch is passed over, and recording goes on after it.
  const Ran tree = run(git("rev-parse HEAD^{tree}"));
  const Ran commit = run(git("commit-tree -p HEAD -m 'tidied by hand' " + tree.output));
  ASSERT_EQ(commit.status, 0) << commit.output;
  ASSERT_EQ(run(git("update-ref refs/heads/testhost " + commit.output)).status, 0);
  Store fresh(store_path, "refs/heads/testhost");
  auto versions = fresh.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  EXPECT_EQ(versions->size(), 3u);
  ASSERT_EQ(*fresh.record(FILE_A, "Host c\n", Event::after_edit), Outcome::recorded);
  EXPECT_EQ(fresh.versions(FILE_A)->size(), 4u);
  EXPECT_EQ(run(git("fsck --strict --no-dangling")).status, 0);
}

TEST_F(HistoryStore, TheRecordOfBackupsNamesTheirSource) {
  ASSERT_TRUE(store.note_backup("/tmp/config.confbak", FILE_A, 0xdeadbeef, 120));
  ASSERT_TRUE(store.note_backup("/tmp/.bashrc.confbak", FILE_B, 7, 8));
  auto source = store.backup_source("/tmp/config.confbak", 0xdeadbeef, 120);
  ASSERT_TRUE(source) << source.message();
  EXPECT_EQ(*source, FILE_A);
  EXPECT_EQ(*store.backup_source("/tmp/.bashrc.confbak", 7, 8), FILE_B);
  for (const auto& [crc, size] : {std::pair{0xdeadbeefu, 121u}, std::pair{0xdeadbeeeu, 120u}}) {
    auto other = store.backup_source("/tmp/config.confbak", crc, size);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.kind(), Failure::not_found);
  }
  // A later backup at the same path replaces what was known of the earlier.
  ASSERT_TRUE(store.note_backup("/tmp/config.confbak", "/etc/ssh/config", 1, 2));
  EXPECT_FALSE(store.backup_source("/tmp/config.confbak", 0xdeadbeef, 120));
  EXPECT_EQ(*store.backup_source("/tmp/config.confbak", 1, 2), "/etc/ssh/config");
  EXPECT_EQ(*store.backup_source("/tmp/.bashrc.confbak", 7, 8), FILE_B);
  // Noting a backup made the store, but recorded no version.
  auto versions = store.versions(FILE_A);
  ASSERT_FALSE(versions);
  EXPECT_EQ(versions.kind(), Failure::not_found);

  test_support::write_file(store_path + "/stowly-backups", "garbage");
  auto damaged = store.backup_source("/tmp/config.confbak", 1, 2);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.kind(), Failure::failed);
  EXPECT_FALSE(store.note_backup("/tmp/config.confbak", FILE_A, 1, 2));
  EXPECT_EQ(test_support::read_file(store_path + "/stowly-backups"), "garbage");
}

// A writer killed at random moments while it records, packs and notes backups leaves a store
// that git finds sound and that lists every version whose record it had reported; the next
// record clears whatever the kill left behind.
TEST_F(HistoryStore, AKillAtAnyMomentLosesNoReportedVersion) {
  NEEDS(have_git(), "git is not installed (scripts/install-deps installs it)");
  constexpr int RUNS = 30;
  std::mt19937 random(20261217);
  std::set<std::int64_t> reported;  // the times of the versions whose record was reported
  long next = 0;
  for (int attempt = 0; attempt < RUNS; ++attempt) {
    SCOPED_TRACE(attempt);
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(reports[0]);
      Store own(store_path, "refs/heads/testhost");
      for (long v = next;; ++v) {
        auto outcome = own.record(FILE_A, numbered_lines(200, v % 200, "v" + std::to_string(v)),
                                  Event::after_edit, 1700000000 + v);
        if (!outcome) {
          std::fprintf(stderr, "%s\n", outcome.message().c_str());
          ::_exit(1);
        }
        const std::string line = std::to_string(v) + "\n";
        if (::write(reports[1], line.data(), line.size()) < 0) ::_exit(2);
        if (v % 4 == 3 && !own.pack()) ::_exit(3);
        if (v % 3 == 0 && !own.note_backup("/tmp/a.confbak", FILE_A, 1, v)) ::_exit(4);
      }
    }
    ::close(reports[1]);
    std::string lines;
    // Every other run kills the writer only after its first record, so that kills land in
    // packing too, and not only in opening the store.
    char buffer[4096];
    while (attempt % 2 == 1 && lines.find('\n') == std::string::npos) {
      const ssize_t n = ::read(reports[0], buffer, sizeof buffer);
      if (n <= 0) break;
      lines.append(buffer, n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    for (ssize_t n; (n = ::read(reports[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, n);
    ::close(reports[0]);
    for (std::size_t pos = 0, end; (end = lines.find('\n', pos)) != std::string::npos;
         pos = end + 1) {
      const long v = std::stol(lines.substr(pos, end - pos));
      reported.insert(1700000000 + v);
      next = v + 1;
    }
    if (reported.empty()) continue;

    const Ran fsck = run(git("fsck --strict --no-dangling"));
    ASSERT_EQ(fsck.status, 0) << fsck.output;
    auto versions = Store(store_path, "refs/heads/testhost").versions(FILE_A);
    ASSERT_TRUE(versions) << versions.message();
    std::set<std::int64_t> listed;
    for (const history::Version& version : *versions) listed.insert(version.time);
    for (const std::int64_t time : reported) ASSERT_TRUE(listed.count(time)) << time;
  }
  EXPECT_GE(reported.size(), static_cast<std::size_t>(RUNS / 2));

  ASSERT_TRUE(store.record(FILE_A, "after the kills\n", Event::after_edit));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store_path)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("_git2_"), std::string::npos) << entry.path();
    EXPECT_EQ(name.find("stowly-backups."), std::string::npos) << entry.path();
    if (name != "stowly.lock") {
      EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    }
  }
}

// Makes `path` (a link itself, not what it names) look last changed `seconds` ago.
void age(const std::string& path, std::time_t seconds) {
  const timespec when[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Temporary files of ours left by a killed writer are cleared; a lock file, which a git the
// user runs may hold, never is: it stops the record, which says what it is and how old, and
// goes only through remove_lock, and only when it is a plain file.
TEST_F(HistoryStore, ALockFileIsNamedWithItsAgeAndRemovedOnlyOnWord) {
  ASSERT_EQ(*store.record(FILE_A, "one\n", Event::added), Outcome::recorded);
  const std::string elsewhere = folder / "elsewhere";
  test_support::write_file(elsewhere, "not ours to remove\n");
  const std::vector<std::string> temporary = {
      store_path + "/objects/tmp_object_git2_a1b2c3", store_path + "/objects/pack/pack_git2_x",
      store_path + "/.stowly-backups.Qz81kT", store_path + "/.stowly-pushed.a8Xk2m"};
  std::filesystem::create_directories(store_path + "/objects/pack");
  for (const std::string& temp : temporary) test_support::write_file(temp, "half");
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::time_t age;
    const char* said;
    bool removable;
  } cases[] = {
      {"refs/heads/testhost.lock", [](const std::string& p) { test_support::write_file(p, ""); },
       3 * 86400 + 5, "3 days", true},
      {"packed-refs.lock", [](const std::string& p) { test_support::write_file(p, ""); }, 7200,
       "2 hours", true},
      {"config.lock", [](const std::string& p) { std::filesystem::create_directory(p); }, 600,
       "10 minutes", false},
      {"HEAD.lock", [&](const std::string& p) { std::filesystem::create_symlink(elsewhere, p); },
       86400, "1 day", false},
  };
  int version = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lock = store_path + "/" + c.name;
    c.plant(lock);
    age(lock, c.age);
    auto recorded =
        store.record(FILE_A, "version " + std::to_string(++version) + "\n", Event::after_edit);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.message(), std::string("history not recorded: ") + c.name +
                                      " is in the way, left " + c.said + " ago");
    for (const std::string& temp : temporary) EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
    ASSERT_TRUE(store.lock_in_the_way());
    EXPECT_EQ(store.lock_in_the_way()->name, c.name);
    EXPECT_EQ(static_cast<bool>(store.remove_lock(c.name)), c.removable);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(lock)), !c.removable);
    EXPECT_EQ(test_support::read_file(elsewhere), "not ours to remove\n");
    std::filesystem::remove(lock);
    ASSERT_TRUE(
        store.record(FILE_A, "version " + std::to_string(version) + "\n", Event::after_edit));
  }
  EXPECT_EQ(store.versions(FILE_A)->size(), 5u);
}

// A lock file made moments ago belongs to a git at work: the record waits for it, telling
// the seconds waited, and records once it is gone; a stop while waiting records nothing.
TEST_F(HistoryStore, AYoungLockFileIsWaitedFor) {
  ASSERT_EQ(*store.record(FILE_A, "one\n", Event::added), Outcome::recorded);
  const std::string lock = store_path + "/refs/heads/testhost.lock";
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "waited out");
    test_support::write_file(lock, "");
    int heard = 0;
    const auto recorded =
        store.record(FILE_A, stop ? "stopped\n" : "two\n", Event::after_edit, std::nullopt,
                     [&](safety::Stage stage, std::uint64_t, std::uint64_t) {
                       if (stage != safety::Stage::waiting_for_lock) return true;
                       // The program holding it lets go after a few looks.
                       if (++heard == 3 && !stop) std::filesystem::remove(lock);
                       return !(stop && heard == 3);
                     });
    EXPECT_EQ(heard, 3);
    if (stop) {
      ASSERT_FALSE(recorded);
      EXPECT_EQ(recorded.kind(), Failure::cancelled);
      EXPECT_TRUE(std::filesystem::exists(lock));
      std::filesystem::remove(lock);
    } else {
      EXPECT_TRUE(recorded) << recorded.message();
    }
  }
  EXPECT_EQ(store.versions(FILE_A)->size(), 2u);
}

// The branch is chosen once and kept in the store: a store opened later, whatever the host
// is called then, records to it and lists every version; a store made before the setting
// existed adopts the branch it has, and keeps it from the next record on.
TEST_F(HistoryStore, TheBranchIsChosenOnceAndKeptInTheStore) {
  const std::string here = history::host_branch();
  const struct {
    const char* what;
    std::vector<std::string> branches;  // made by hand, before any setting
    std::string adopted;
  } cases[] = {
      {"the only branch, of an older host name", {"refs/heads/oldname"}, "refs/heads/oldname"},
      {"this host's among others", {"refs/heads/oldname", here}, here},
      {"several, none of this host", {"refs/heads/one", "refs/heads/two"}, here},
      {"none", {}, here},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(store_path);
    for (const std::string& branch : c.branches) {
      ASSERT_TRUE(Store(store_path, branch).record(FILE_A, branch + "\n", Event::added));
    }
    if (!c.branches.empty()) {
      ASSERT_EQ(run(git("config --unset stowly.branch")).status, 0);
    }
    Store later(store_path);
    EXPECT_EQ(later.branch(), c.adopted);
    ASSERT_TRUE(later.record(FILE_B, "b\n", Event::added));
    EXPECT_EQ(run(git("config stowly.branch")).output, c.adopted + "\n");
    // Another host name later changes nothing: the setting wins.
    Store renamed(store_path);
    EXPECT_EQ(renamed.branch(), c.adopted);
    EXPECT_EQ(renamed.versions(FILE_B)->size(), 1u);
  }
}

// A branch renamed (another machine of the same name pushes where this one does) keeps every
// version and its log, and the store records there from then on.
TEST_F(HistoryStore, ARenamedBranchKeepsItsVersions) {
  ASSERT_TRUE(store.record(FILE_A, "one\n", Event::added));
  ASSERT_TRUE(store.record(FILE_A, "two\n", Event::after_edit));
  ASSERT_TRUE(store.rename_branch("refs/heads/testhost-2"));
  EXPECT_EQ(store.branch(), "refs/heads/testhost-2");
  ASSERT_TRUE(store.record(FILE_A, "three\n", Event::after_edit));
  Store later(store_path);
  EXPECT_EQ(later.branch(), "refs/heads/testhost-2");
  const auto versions = later.versions(FILE_A);
  ASSERT_TRUE(versions) << versions.message();
  EXPECT_EQ(versions->size(), 3u);
  EXPECT_TRUE(later.references("refs/heads/testhost")->count("refs/heads/testhost-2"));
  EXPECT_FALSE(later.references("refs/heads/testhost")->count("refs/heads/testhost"));
}

// A committer time too large for any clock, put on the branch by hand, makes a commit that
// libgit2 will not read: it hides only its own version, and the listing says why.
TEST_F(HistoryStore, ATimeOutOfRangeHidesOnlyItsOwnCommit) {
  NEEDS(have_git(), "git is not installed (scripts/install-deps installs it)");
  ASSERT_EQ(*store.record(FILE_A, "one\n", Event::added, 1700000000), Outcome::recorded);
  for (const std::string time : {"9223372036854775808", "99999999999999999999999999999"}) {
    SCOPED_TRACE(time);
    const std::string tip = run(git("rev-parse HEAD")).output.substr(0, 40);
    const std::string tree = run(git("rev-parse HEAD^{tree}")).output.substr(0, 40);
    test_support::write_file(
        folder / "commit", "tree " + tree + "\nparent " + tip +
                               "\nauthor a <a@testhost> 1 +0000\ncommitter a <a@testhost> " + time +
                               " +0000\n\nafter edit " + FILE_A + "\n\nSize: 4\n");
    const Ran made = run(git("hash-object -t commit -w --literally '" + (folder / "commit") + "'"));
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(run(git("update-ref refs/heads/testhost " + made.output)).status, 0);
    std::string unreadable;
    auto versions = Store(store_path, "refs/heads/testhost").versions(FILE_A, &unreadable);
    ASSERT_TRUE(versions) << versions.message();
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(versions->front().time, 1700000000);
    EXPECT_EQ(unreadable.rfind(store_path + ": reading the commit " + made.output.substr(0, 40), 0),
              0u)
        << unreadable;
  }
}

// A pack cut short hides the versions inside it; those before and after it stay listed and
// readable, and the history screen says why some are missing.
TEST_F(HistoryStore, ADamagedPackHidesOnlyTheVersionsInsideIt) {
  const auto content = [](int v) { return "version " + std::to_string(v) + "\n"; };
  const auto record = [&](int v) {
    ASSERT_TRUE(store.record(FILE_A, content(v), Event::after_edit, 1700000000 + v));
  };
  const auto packs = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(store_path + "/objects/pack")) {
      if (entry.path().extension() == ".pack") found.insert(entry.path().string());
    }
    return found;
  };
  record(1);
  record(2);
  ASSERT_TRUE(store.pack());
  const std::set<std::string> old_packs = packs();
  ASSERT_EQ(old_packs.size(), 1u);
  // Kept, so that the next pack is not rolled up with it.
  const std::string old_pack = *old_packs.begin();
  test_support::write_file(old_pack.substr(0, old_pack.size() - 5) + ".keep", "");
  record(3);
  record(4);
  ASSERT_TRUE(store.pack());
  record(5);
  record(6);
  std::string damaged;
  for (const std::string& pack : packs()) {
    if (pack != old_pack) damaged = pack;
  }
  ASSERT_FALSE(damaged.empty());
  const std::string whole = test_support::read_file(damaged);

  // Cut after its header, nothing in the pack can be read; cut in the middle, what lies
  // before the cut still can, and a version whose commit is there is listed, but only those
  // outside the pack are sure to be restorable.
  for (const std::size_t cut : {std::size_t{16}, whole.size() / 2}) {
    SCOPED_TRACE(cut);
    ::chmod(damaged.c_str(), 0644);
    test_support::write_file(damaged, whole.substr(0, cut));
    Store fresh(store_path, "refs/heads/testhost");
    std::string unreadable;
    auto versions = fresh.versions(FILE_A, &unreadable);
    ASSERT_TRUE(versions) << versions.message();
    std::vector<std::string> contents;
    for (const history::Version& version : *versions) {
      auto read = fresh.read(version.commit, FILE_A);
      if (read) {
        contents.push_back(*read);
      } else {
        EXPECT_TRUE(version.time == 1700000003 || version.time == 1700000004) << read.message();
      }
    }
    std::erase_if(contents,
                  [&](const std::string& c) { return c == content(3) || c == content(4); });
    EXPECT_EQ(contents, (std::vector<std::string>{content(6), content(5), content(2), content(1)}));
    if (cut > 16) continue;
    EXPECT_EQ(unreadable.rfind(store_path + ": ", 0), 0u) << unreadable;
    const dialogs::HistoryScreen screen(FILE_A, *versions, {}, unreadable);
    EXPECT_NE(screen.frame(24, 400)[0].text.find("  some versions are unreadable: " + unreadable),
              std::string::npos);
  }
}

}  // namespace
