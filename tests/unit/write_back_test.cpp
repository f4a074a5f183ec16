// Writing a tracked file all or nothing: killed after any system call of a write, the file
// holds the old content or the new, or (written in place) a journal entry that finishes it.

#include "safety/write_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../needs.h"
#include "common/files.h"
#include "safety/backup.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Content in pieces, so a write is many system calls long.
safety::ContentWriter in_pieces(const std::string& content) {
  return [&content](const safety::ContentSink& put) {
    constexpr std::size_t PIECE = 16 * 1024;
    for (std::size_t at = 0; at < content.size(); at += PIECE) {
      const std::size_t size = std::min(PIECE, content.size() - at);
      if (common::Status status = put(content.data() + at, size); !status) return status;
    }
    return common::Status();
  };
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct TracedRun {
  bool traced = false;  // false: the system refused tracing
  bool killed = false;
  int calls = 0;  // system calls entered, up to the kill
};

// Runs `body` in a child that is killed as it enters its `kill_at`-th system call (counted
// from the start of `body`); never killed when `kill_at` is 0.
TracedRun run_killed_at(int kill_at, const std::function<void()>& body) {
  TracedRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(99);
    ::raise(SIGSTOP);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) return run;
  run.traced = true;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool entering = true;
  int signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    signal = 0;
    if (::waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    if (entering && ++run.calls == kill_at) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.killed = true;
      break;
    }
    entering = !entering;
  }
  return run;
}

// A file that is old, then new, content: it must never be anything else, whenever the write
// is killed. Where it must be written in place (a second hard link), a kill may leave a mix,
// but then the journal holds an entry whose finishing makes it new.
TEST(WriteBack, KilledAfterAnySystemCallLeavesTheOldOrTheNewContent) {
  struct Case {
    const char* what;
    bool hard_link;
    std::size_t new_size;
  };
  const Case cases[] = {
      {"replaced by a rename", false, 200 * 1024},
      {"written in place for its second link", true, 200 * 1024},
      {"in place, shorter", true, 150 * 1024},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string files = folder.folder("files");
    const std::string journal = folder / "state/journal";
    const std::string path = files + "/app.conf";
    const std::string old_content(200 * 1024, 'o');
    std::string new_content(c.new_size, 'n');
    for (std::size_t i = 0; i < new_content.size(); i += 97) new_content[i] = '\n';
    const safety::Journal to_journal{journal, safety::ContentSource{"", 0, 0, "0123abcd"}};
    const auto reopen = [&](const safety::JournalEntry& entry, int, const std::string&) {
      EXPECT_EQ(entry.path, path) << c.what;
      EXPECT_EQ(entry.source.commit, "0123abcd") << c.what;
      return common::Result<safety::ReopenedContent>(
          safety::ReopenedContent{new_content.size(), in_pieces(new_content)});
    };
    const auto write = [&] {
      (void)safety::write_back(path, new_content.size(), std::nullopt, in_pieces(new_content),
                               to_journal);
    };
    const auto fresh = [&] {
      write_file(path, old_content);
      if (c.hard_link) {
        ::unlink((files + "/second-link").c_str());
        ::link(path.c_str(), (files + "/second-link").c_str());
      }
    };

    fresh();
    const TracedRun whole = run_killed_at(0, write);
    NEEDS(whole.traced, "this system refuses to trace a child");
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(read_file(path), new_content) << c.what;
    ASSERT_GT(whole.calls, 10) << c.what;

    int mixes = 0;
    for (int kill_at = 1; kill_at <= whole.calls; ++kill_at) {
      fresh();
      // Listing the folder takes more calls with leftovers in it: a run may end first.
      run_killed_at(kill_at, write);
      const std::string now = read_file(path);
      if (now == old_content || now == new_content) {
        // Nothing left to finish, or finishing writes what is there already.
        (void)safety::finish_interrupted(journal, reopen);
      } else {
        ++mixes;
        ASSERT_TRUE(c.hard_link) << c.what << ": a mix after call " << kill_at;
        const std::vector<safety::Finished> finished = safety::finish_interrupted(journal, reopen);
        ASSERT_EQ(finished.size(), 1u) << c.what << " at " << kill_at;
        EXPECT_TRUE(finished[0].status.ok()) << finished[0].status.message();
        ASSERT_EQ(read_file(path), new_content) << c.what << " at " << kill_at;
      }
      if (c.hard_link) {
        EXPECT_EQ(read_file(files + "/second-link"), read_file(path)) << c.what;
      }
      ASSERT_TRUE(!std::filesystem::exists(journal) || names_in(journal).empty())
          << c.what << " at " << kill_at;
    }
    if (c.hard_link) {
      EXPECT_GT(mixes, 0) << c.what << ": no kill landed inside the data";
    }

    // What the kills left beside the file goes with the next write, and a finished write
    // leaves nothing of ours there.
    fresh();
    ASSERT_TRUE(safety::write_back(path, new_content.size(), std::nullopt, in_pieces(new_content),
                                   to_journal)
                    .ok());
    const std::vector<std::string> expected =
        c.hard_link ? std::vector<std::string>{"app.conf", "second-link"}
                    : std::vector<std::string>{"app.conf"};
    EXPECT_EQ(names_in(files), expected) << c.what;
  }
}

// A rollback written in place (a second hard link) and killed at any system call is finished
// from the backup its journal entry keeps, whatever became of the backup since: gone with a
// reboot that empties /tmp, or replaced by another window's.
TEST(WriteBack, AnInterruptedRollbackIsFinishedWithoutTheBackupItCameFrom) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the backup replaced" : "the backup gone");
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string files = folder.folder("files");
    const std::string tmp = folder.folder("tmp");
    const std::string journal = folder / "state/journal";
    const std::string path = files + "/app.conf";
    const std::string backup = safety::backup_path_for(path, tmp);
    std::string backed_up;
    for (int line = 0; backed_up.size() < 300 * 1024; ++line) {
      backed_up += "setting" + std::to_string(line * 7919 % 100003) + " = on\n";
    }
    const std::string newer(backed_up.size() + 1000, 'n');
    // Another file of the same name, whose backup takes the same place.
    const std::string namesake = folder.folder("elsewhere") + "/app.conf";
    write_file(namesake, "another file's content\n");
    const auto reopen = [](const safety::JournalEntry& entry, int kept, const std::string& name) {
      return safety::reopen_backup(kept, name, entry.source);
    };
    const auto roll_back = [&] { (void)safety::rollback(path, tmp, {}, {}, journal); };
    const auto fresh = [&] {
      write_file(path, backed_up);
      ASSERT_TRUE(safety::save_backup(path, tmp));
      write_file(path, newer);
      ::unlink((files + "/second-link").c_str());
      ASSERT_EQ(::link(path.c_str(), (files + "/second-link").c_str()), 0);
    };

    fresh();
    const TracedRun whole = run_killed_at(0, roll_back);
    NEEDS(whole.traced, "this system refuses to trace a child");
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(read_file(path), backed_up);

    int mixes = 0;
    for (int kill_at = 1; kill_at <= whole.calls; ++kill_at) {
      fresh();
      run_killed_at(kill_at, roll_back);
      const std::string now = read_file(path);
      const bool mix = now != newer && now != backed_up;
      mixes += mix;
      if (replaced) {
        ASSERT_TRUE(safety::save_backup(namesake, tmp));
      } else {
        ASSERT_EQ(::unlink(backup.c_str()), 0);
      }
      for (const safety::Finished& finished : safety::finish_interrupted(journal, reopen)) {
        EXPECT_TRUE(finished.status.ok()) << finished.status.message() << " at " << kill_at;
      }
      const std::string after = read_file(path);
      ASSERT_TRUE(after == backed_up || (!mix && after == newer)) << "a mix after call " << kill_at;
      EXPECT_EQ(read_file(files + "/second-link"), after);
      // Nothing is left in the journal, an entry's temporary file with the backup's bytes
      // that a kill left before it became an entry among them.
      ASSERT_TRUE(!std::filesystem::exists(journal) || names_in(journal).empty())
          << "at " << kill_at;
    }
    EXPECT_GT(mixes, 0) << "no kill landed inside the data";
  }
}

// A backup killed while it is written leaves at most its temporary file in /tmp, and the next
// backup of that file takes it away, as the next write of a file does.
TEST(WriteBack, WhatAKilledBackupLeftGoesWithTheNextBackup) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string tmp = folder.folder("tmp");
  const std::string path = folder.file("app.conf", 300 * 1024);
  const auto back_up = [&] { (void)safety::save_backup(path, tmp); };
  const TracedRun whole = run_killed_at(0, back_up);
  NEEDS(whole.traced, "this system refuses to trace a child");
  bool left = false;
  for (int kill_at = 1; kill_at <= whole.calls; ++kill_at) {
    ::unlink(safety::backup_path_for(path, tmp).c_str());
    run_killed_at(kill_at, back_up);
    for (const std::string& name : names_in(tmp)) left = left || name != "app.conf.confbak";
    ASSERT_TRUE(safety::save_backup(path, tmp)) << kill_at;
    ASSERT_EQ(names_in(tmp), std::vector<std::string>{"app.conf.confbak"}) << kill_at;
  }
  EXPECT_TRUE(left) << "no kill landed while the backup was written";
}

// What a rename would lose is given to the new file, and where it cannot be the file is
// written in place: it keeps its inode then.
TEST(WriteBack, KeepsModeAttributesAndIdentity) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.file("keys.conf", 10);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool attributes = ::setxattr(path.c_str(), "user.colour", "blue", 4, 0) == 0;
  const std::string content = "new content\n";
  const auto write = [&] {
    return safety::write_back(path, content.size(), std::nullopt, in_pieces(content));
  };

  ASSERT_TRUE(write().ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), content);
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.colour", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "blue");
  }

  // A second link: the same inode is written, and both names see the new content.
  const std::string other = folder / "other-name";
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const ino_t inode = info.st_ino;
  const std::string longer = "a longer new content\n";
  ASSERT_TRUE(safety::write_back(path, longer.size(), std::nullopt, in_pieces(longer)).ok());
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, inode);
  EXPECT_EQ(read_file(other), longer);

  // A file nobody may write is refused, as an editor refuses it, even for root.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const common::Status refused = write();
  EXPECT_EQ(refused.message(), path + ": Permission denied");
  EXPECT_EQ(read_file(path), longer);
}

// The next start finishes only what a dead writer left: an entry a live writer holds is its
// own, and an entry for a file that was replaced since is dropped with a word.
TEST(WriteBack, FinishingTakesOnlyWhatNobodyHolds) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string journal = folder.folder("journal");
  ASSERT_EQ(::chmod(journal.c_str(), 0700), 0);
  const std::string path = folder.file("a.conf", 5);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const std::string content = "finished\n";
  const auto reopen = [&](const safety::JournalEntry&, int, const std::string&) {
    return common::Result<safety::ReopenedContent>(
        safety::ReopenedContent{content.size(), in_pieces(content)});
  };
  const safety::JournalEntry entry{path, info.st_dev, info.st_ino, content.size(),
                                   safety::ContentSource{"/tmp/a.conf.confbak", 7, 9, ""}};
  ASSERT_EQ(safety::decode_entry(safety::encode_entry(entry)), entry);
  const std::string text = safety::encode_entry(entry);
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(safety::decode_entry(text.substr(0, cut))) << cut;
  }

  write_file(journal + "/held.entry", text);
  const common::UniqueFd held(::open((journal + "/held.entry").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  EXPECT_TRUE(safety::finish_interrupted(journal, reopen).empty());
  EXPECT_EQ(read_file(path), "xxxxx");
  ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);

  const std::vector<safety::Finished> finished = safety::finish_interrupted(journal, reopen);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].status.ok()) << finished[0].status.message();
  EXPECT_EQ(read_file(path), content);
  EXPECT_TRUE(names_in(journal).empty());

  // A link in the journal is never read through, whatever it leads to.
  write_file(path, "xxxxx");
  write_file(folder / "elsewhere.entry", text);
  ASSERT_EQ(::symlink((folder / "elsewhere.entry").c_str(), (journal + "/link.entry").c_str()), 0);
  EXPECT_TRUE(safety::finish_interrupted(journal, reopen).empty());
  EXPECT_EQ(read_file(path), "xxxxx");
  ASSERT_EQ(::unlink((journal + "/link.entry").c_str()), 0);

  // Replaced since: another inode at the path is never written.
  write_file(journal + "/old.entry", text);
  write_file(path + ".new", "someone else's");
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  const std::vector<safety::Finished> dropped = safety::finish_interrupted(journal, reopen);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].status.message(), path + ": no longer the file that was being written");
  EXPECT_EQ(read_file(path), "someone else's");
  EXPECT_TRUE(names_in(journal).empty());
}

}  // namespace
