/*
 * Drives the spawning of programs with real system tools and checks what the child sees: its
 * descriptors, signal state, environment and the program found through PATH. It also checks how
 * children are waited for, killed and reaped. Most tests read the child's output through a pipe
 * with output_of, which depends on the parent closing its own write end. Tests that change
 * descriptors, signals or the current folder do so inside in_child and hand back a code: 0 for
 * success, 10 and up when the setup failed, other numbers for a failed check.
 */
#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "common/signals.h"
#include "test_support.h"

namespace {

using common::Command;
using test_support::TempFolder;

// All that can be read from `fd` until its writers are gone.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  // A read error ends the loop just as the end of the file does, and what was read up to then is
  // returned.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Runs `command` with its standard output on a pipe and gives what it wrote, once it ended.
std::string output_of(Command command) {
  common::Result<common::Pipe> out = common::make_pipe();
  EXPECT_TRUE(out) << out.message();
  if (!out) return "";
  command.descriptors.emplace_back(1, out->write.get());
  common::Result<common::Child> child = common::spawn(command);
  EXPECT_TRUE(child) << child.message();
  if (!child) return "";
  // Our write end has to go before the reading starts. While it is open the pipe still has a
  // writer, and read_all would never see the end.
  out->write = common::UniqueFd();
  // Reading comes before waiting, because a child that writes more than the pipe holds would block
  // and never end.
  std::string text = read_all(out->read.get());
  child->wait_to_end();
  return text;
}

// With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that ended unreaped, so
// only ECHILD proves that none is left in either state.
bool no_children_left() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Process, TheChildGetsExactlyTheMappedDescriptors) {
  // No close-on-exec, on purpose, and numbered above the child's.
  const int stray = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 20);
  ASSERT_GE(stray, 20);
  // Which of descriptors 0, 2, 3, 4 and the stray one are open in the shell.
  const std::string probe = "for fd in 0 2 3 4 " + std::to_string(stray) +
                            "; do if [ -e /proc/$$/fd/$fd ]; then printf o; else printf -; fi; "
                            "done";
  // Each letter stands for one probed descriptor, in the order 0, 2, 3, 4, stray. Even 0 and 2 are
  // closed here, as output_of maps nothing but 1.
  EXPECT_EQ(output_of({"/bin/sh", {"sh", "-c", probe}, {}, std::nullopt}), "-----");
  // A pair is the child's number, then ours. One descriptor of ours may serve two slots, and its
  // own number still stays closed in the child.
  EXPECT_EQ(output_of({"/bin/sh", {"sh", "-c", probe}, {{3, stray}, {0, stray}}, std::nullopt}),
            "o-o--");
  ::close(stray);
}

// Descriptors that cross (ours 3 to its 4 and ours 4 to its 3) each arrive where they are
// sent.
TEST(Process, CrossedDescriptorsArriveWhereTheyAreSent) {
  const int code = test_support::in_child([] {
    // 3 and 4 taken, so that the pipes are numbered above them.
    const int null = ::open("/dev/null", O_RDONLY);
    if (::dup2(null, 3) != 3 || ::dup2(null, 4) != 4) return 10;
    common::Result<common::Pipe> a = common::make_pipe(), b = common::make_pipe();
    if (!a || !b) return 11;
    if (::dup2(a->write.get(), 3) != 3 || ::dup2(b->write.get(), 4) != 4) return 12;
    // The copies at 3 and 4 are now the ones to pass on. The originals must be closed too, or the
    // reads below would never end.
    a->write = common::UniqueFd();
    b->write = common::UniqueFd();
    // The child's 3 is our 4, which is pipe b, and its 4 is our 3, pipe a. Copying one after the
    // other in place would overwrite 3 before it was read, and both lines would land in b.
    common::Result<common::Child> child = common::spawn(
        {"/bin/sh", {"sh", "-c", "echo to3 >&3; echo to4 >&4"}, {{3, 4}, {4, 3}}, std::nullopt});
    ::close(3);
    ::close(4);
    if (!child) return 13;
    const std::string on_a = read_all(a->read.get()), on_b = read_all(b->read.get());
    child->wait_to_end();
    return on_a == "to4\n" && on_b == "to3\n" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(Process, PipeEndsAreClearOfTheChildsSlots) {
  // With 0 to 3 free, a plain pipe would take them.
  const int code = test_support::in_child([] {
    for (int fd = 0; fd <= 3; ++fd) ::close(fd);
    common::Result<common::Pipe> pipe = common::make_pipe();
    if (!pipe) return 10;
    // An end numbered 0 to 3 could be overwritten while a child's own descriptors are put in
    // place.
    const bool clear = pipe->read.get() > 3 && pipe->write.get() > 3;
    const bool cloexec = (::fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC) != 0 &&
                         (::fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC) != 0;
    return clear && cloexec ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(Process, SignalsAreAtTheirDefaultsAndNoneBlocked) {
  const int code = test_support::in_child([] {
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    // Ignored signals and the blocked mask both survive an exec, so the child has clean ones only
    // if spawn resets them.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    const std::string status =
        output_of({"/bin/cat", {"cat", "/proc/self/status"}, {}, std::nullopt});
    // The mask is 16 hexadecimal digits after the name, a colon and a tab, hence the 2. A field
    // that is not found gives all ones, so the check fails instead of passing unseen.
    const auto mask = [&](const std::string& name) {
      const std::size_t at = status.find(name + ":\t");
      return at == std::string::npos
                 ? ~0ULL
                 : std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
    };
    // The C library keeps two real-time signals (32 and 33) for itself and starts a child
    // with them ignored; its programs set their own handling of those at start.
    const unsigned long long library_own = (1ULL << 31) | (1ULL << 32);
    return mask("SigBlk") == 0 && (mask("SigIgn") & ~library_own) == 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(Process, EnvironmentIsOursOrTheOneGiven) {
  const test_support::ScopedEnv set("STOWLY_PROCESS_TEST", std::string("ours"));
  // A given list replaces the whole environment, so the output is exactly these two lines.
  EXPECT_EQ(output_of({"/usr/bin/env", {"env"}, {}, std::vector<std::string>{"A=1", "B=two"}}),
            "A=1\nB=two\n");
  const std::string inherited = output_of({"/usr/bin/env", {"env"}, {}, std::nullopt});
  EXPECT_NE(inherited.find("STOWLY_PROCESS_TEST=ours\n"), std::string::npos);
}

TEST(Process, ProgramsAreLookedForAsTheShellDoes) {
  const TempFolder first, second;
  // The same name is in both folders, but only the second copy has an execute bit; without any,
  // even root may not run the first.
  test_support::write_file(first / "plain", "#!/bin/sh\n");
  ::chmod((first / "plain").c_str(), 0644);
  test_support::write_file(second / "plain", "#!/bin/sh\necho second\n");
  ::chmod((second / "plain").c_str(), 0755);
  test_support::write_file(second / "tool", "#!/bin/sh\necho found\n");
  ::chmod((second / "tool").c_str(), 0755);
  const struct {
    const char* name;
    std::optional<std::string> path;
    std::string folder;  // the current one
    std::string program;
    std::string output;  // empty: fails
    // Read only for the rows that fail.
    common::Failure kind;
    std::string message;
  } table[] = {
      {"missing folders are passed over",
       "/nonexistent:" + second.path(),
       "/",
       "tool",
       "found\n",
       {},
       ""},
      {"an empty entry is the current folder",
       ":" + first.path(),
       second.path(),
       "tool",
       "found\n",
       {},
       ""},
      {"a program that may not be run is passed over for a later one",
       first.path() + ":" + second.path(),
       "/",
       "plain",
       "second\n",
       {},
       ""},
      {"found nowhere", first.path(), "/", "tool", "", common::Failure::not_found,
       "tool: No such file or directory"},
      {"found but not runnable", first.path(), "/", "plain", "", common::Failure::failed,
       "plain: Permission denied"},
      {"an empty name", std::nullopt, "/", "", "", common::Failure::not_found,
       ": No such file or directory"},
      {"a path is not looked for", second.path(), first.path(), "./tool", "",
       common::Failure::not_found, "./tool: No such file or directory"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const int code = test_support::in_child([&] {
      if (c.path) ::setenv("PATH", c.path->c_str(), 1);
      if (::chdir(c.folder.c_str()) != 0) return 10;
      if (!c.output.empty()) {
        return output_of({c.program, {c.program}, {}, std::nullopt}) == c.output ? 0 : 1;
      }
      common::Result<common::Child> child =
          common::spawn({c.program, {c.program}, {}, std::nullopt});
      // The failure to start must come back from spawn itself, not as a child that ends with an
      // error.
      if (child) return 2;
      return child.kind() == c.kind && child.message() == c.message ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
  }
}

TEST(Process, WithoutPathTheSystemFoldersAreSearchedInOrder) {
  EXPECT_EQ(common::program_candidates("ed", std::nullopt),
            (std::vector<std::string>{"/bin/ed", "/usr/bin/ed"}));
  // The empty entries, one in the middle and one after the last colon, each stand for the current
  // folder.
  EXPECT_EQ(common::program_candidates("ed", std::string("/a::/b:")),
            (std::vector<std::string>{"/a/ed", "./ed", "/b/ed", "./ed"}));
  EXPECT_EQ(common::program_candidates("/x/ed", std::string("/a")),
            (std::vector<std::string>{"/x/ed"}));
  EXPECT_TRUE(common::program_candidates("", std::string("/a")).empty());
}

TEST(Process, WaitGivesTheStatus) {
  common::Result<common::Child> child =
      common::spawn({"/bin/sh", {"sh", "-c", "exit 3"}, {}, std::nullopt});
  ASSERT_TRUE(child) << child.message();
  const common::Result<int> status = child->wait();
  ASSERT_TRUE(status) << status.message();
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_TRUE(no_children_left());
}

TEST(Process, AChildNotWaitedForIsKilledAndReaped) {
  {
    common::Result<common::Child> child =
        common::spawn({"/bin/sleep", {"sleep", "60"}, {}, std::nullopt});
    ASSERT_TRUE(child) << child.message();
    // The move hands over the duty to kill and reap, so the end of the scope must deal with the
    // process once, through the new owner.
    common::Child moved = std::move(*child);
    EXPECT_GT(moved.pid(), 0);
  }
  EXPECT_TRUE(no_children_left());
}

// A termination signal breaks off the wait (the child is then killed and reaped as it goes),
// but not the wait that must see the end.
TEST(Process, ATerminationSignalBreaksOffTheWait) {
  const int code = test_support::in_child([] {
    common::install_signal_handlers();
    common::Result<common::Child> child =
        common::spawn({"/bin/sleep", {"sleep", "60"}, {}, std::nullopt});
    if (!child) return 10;
    // From another thread, so the signal may land there and break off no system call.
    std::thread sender([] { ::kill(::getpid(), SIGTERM); });
    // The signal may come before this wait begins, and the wait must break off even then.
    const common::Result<int> status = child->wait();
    sender.join();
    if (status || status.message() != "sleep: interrupted") return 1;
    *child = common::Child();
    if (!no_children_left()) return 2;
    common::Result<common::Child> short_one =
        common::spawn({"/bin/sh", {"sh", "-c", "sleep 0.1; exit 4"}, {}, std::nullopt});
    if (!short_one) return 11;
    // The earlier SIGTERM must not matter here: the result is a plain status, with no way to
    // report an interruption.
    const int ended = short_one->wait_to_end();
    return WIFEXITED(ended) && WEXITSTATUS(ended) == 4 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

// What the child writes to standard error reaches ours whole and the end of it is kept; the
// child's end, not the pipe's, ends the run, though a program it left behind holds the pipe.
TEST(Process, RunTellingPassesStandardErrorOnAndKeepsItsEnd) {
  const TempFolder folder;
  const std::string copy = folder.path() + "/stderr";
  const common::UniqueFd file(::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // Kept so that standard error can be put back after the run.
  const common::UniqueFd ours(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(file && ours);
  ::dup2(file.get(), STDERR_FILENO);
  const common::Result<common::Captured> ran =
      common::run_telling({"/bin/sh",
                           {"sh", "-c", "seq 1 3000 >&2; sleep 600 & echo left $! >&2; exit 5"},
                           {},
                           std::nullopt},
                          1000);
  ::dup2(ours.get(), STDERR_FILENO);
  // Checked only now that standard error is restored, so that a failure message is not written
  // into the file.
  ASSERT_TRUE(ran) << ran.message();
  const std::size_t left = ran->output.rfind("left ");
  ASSERT_NE(left, std::string::npos) << ran->output;
  const pid_t leftover = std::stoi(ran->output.substr(left + 5));
  // Success shows that the left-behind sleep outlived the run, and it also clears it away.
  EXPECT_EQ(::kill(leftover, SIGKILL), 0);
  EXPECT_TRUE(WIFEXITED(ran->status));
  EXPECT_EQ(WEXITSTATUS(ran->status), 5);
  // The writes left the shared file position at the end.
  ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
  const std::string passed = read_all(file.get());
  std::string expected;
  for (int i = 1; i <= 3000; ++i) expected += std::to_string(i) + "\n";
  // The pid can't be known beforehand, so the last line is taken from the kept output.
  EXPECT_EQ(passed, expected + ran->output.substr(left));
  EXPECT_TRUE(passed.ends_with(ran->output));
  // The numbers alone come to 13893 bytes, so the front must have been dropped to stay within the
  // limit of 1000. The kept end may be shorter than the limit, but not less than half of it.
  EXPECT_GE(ran->output.size(), 500U);
  EXPECT_LE(ran->output.size(), 1000U);
}

}  // namespace
