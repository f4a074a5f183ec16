// The terminal's whole life around the program: none at all, one it cannot use, one that
// goes away, Ctrl-Z in the editor and on our own screens, long backups with their progress,
// and a screen that stays quiet while nothing changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// No terminal: standard input or output is something else.

struct Outcome {
  std::string out;
  std::string err;
  std::optional<ExitStatus> status;
};

// Runs the program with standard input and output as given (file descriptors of ours),
// standard error on a pipe; waits at most `timeout` before killing it.
Outcome run_with(const std::string& home, int in, int out, Duration timeout = 5s) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env_strings{"HOME=" + home, "TERM=xterm-256color", "LANG=C.UTF-8",
                                       "TZ=UTC"};
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char name[] = "stowly";
  char* argv[] = {name, nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err_pipe[1], 2) < 0) ::_exit(126);
    ::execve(STOWLY_BINARY, argv, envp.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  Outcome run;
  const auto deadline = Clock::now() + timeout;
  pollfd fd{err_pipe[0], POLLIN, 0};
  while (Clock::now() < deadline && ::poll(&fd, 1, 50) >= 0) {
    if (fd.revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  // Its error output ends as it exits, a moment before it can be waited for.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(1ms);
  }
  run.status = WIFEXITED(status) ? exited_with(WEXITSTATUS(status)) : killed_by(WTERMSIG(status));
  return run;
}

TEST(NoTerminal, SaysWhichSideIsNotATerminalAndWritesNothing) {
  Session session;  // only for its fresh HOME
  const std::string out_path = session.home() + "/out.txt";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

  const Outcome no_input = run_with(session.home(), null, out);
  ASSERT_TRUE(no_input.status) << "still running after 5 s";
  EXPECT_EQ(*no_input.status, exited_with(1));
  EXPECT_EQ(no_input.err, "stowly: standard input is not a terminal\n");

  const Outcome no_output = run_with(session.home(), slave, out);
  ASSERT_TRUE(no_output.status) << "still running after 5 s";
  EXPECT_EQ(*no_output.status, exited_with(1));
  EXPECT_EQ(no_output.err, "stowly: standard output is not a terminal\n");

  EXPECT_EQ(std::filesystem::file_size(out_path), 0u);
  EXPECT_FALSE(std::filesystem::exists(session.config_folder()));
  for (const int fd : {out, null, master, slave}) ::close(fd);
}

// ---------------------------------------------------------------------------------------
// A terminal that cannot be used: refused before anything is written to it.

struct TermCase {
  const char* name;
  std::optional<std::string> term;
  std::string message;
};
void PrintTo(const TermCase& value, std::ostream* out) {
  *out << value.name;
}

class UnusableTerminalTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(UnusableTerminalTest, IsRefusedWithStatusOne) {
  Session session;
  if (GetParam().term) {
    session.set_env("TERM", *GetParam().term);
  } else {
    session.unset_env("TERM");
  }
  session.start();
  EXPECT_EQ(session.wait_exit(), exited_with(1));
  // The sentence and nothing else: no screen set-up went out before it.
  EXPECT_EQ(session.output(), "stowly: " + GetParam().message + "\r\n");
  EXPECT_FALSE(std::filesystem::exists(session.config_folder()));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, UnusableTerminalTest,
    ::testing::Values(
        TermCase{"Dumb", "dumb",
                 "cannot use terminal \"dumb\": it cannot move the cursor and clear the screen"},
        TermCase{"Unknown", "no-such-terminal-here",
                 "cannot use terminal \"no-such-terminal-here\": it is not in the terminal "
                 "database, or cannot address the cursor"},
        TermCase{"Unset", std::nullopt, "cannot use terminal \"\": TERM is not set"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A lost terminal: the other side closes without a hang-up signal reaching us (started as
// nohup starts a program). The program ends as after SIGHUP, writing nothing.

TEST(LostTerminal, EndsAsAfterAHangUpAndWritesNothing) {
  Session session;
  const std::string config = config_with({{"ungrouped", {}}}, {"ungrouped"});
  session.write_config(config);
  session.ignore_at_start(SIGHUP);
  ASSERT_TRUE(start_main_screen(session));
  session.hang_up();
  EXPECT_EQ(session.wait_exit(), killed_by(SIGHUP));
  EXPECT_EQ(session.read_config(), config);
}

// ---------------------------------------------------------------------------------------
// Ctrl-Z, with the program run as a shell runs a job.

::testing::AssertionResult wait_stopped(Session& session, pid_t job) {
  const auto deadline = Clock::now() + DEFAULT_TIMEOUT;
  while (Clock::now() < deadline) {
    if (Session::stopped(job)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(5ms);
  }
  return ::testing::AssertionFailure() << "never stopped\n" << session.screen_text();
}

// While the editor runs, Ctrl-Z stops us with it, and when the job goes on nothing of ours is
// drawn over the editor; once it ends, our screen is painted again whole.
TEST(Suspend, InTheEditorTheTerminalStaysTheEditors) {
  Session session;
  const std::string file = session.make_file("notes.conf", "x\n");
  session.write_config(config_with({{"ungrouped", {file}}}, {}, NO_BACKUPS));
  session.set_editor(session.make_script(
      "slow-editor", "printf 'EDITOR UP\\n'\nread answer\nprintf 'EDITOR DONE\\n'\n"));
  session.run_as_job();
  ASSERT_TRUE(start_main_screen(session));
  const pid_t job = session.foreground_group();
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_text("EDITOR UP")) << session.screen_text();
  const std::size_t mark = session.output().size();

  session.send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(wait_stopped(session, job));
  session.continue_job();
  session.send("go\r");
  ASSERT_TRUE(session.wait_for_text("EDITOR DONE")) << session.screen_text();
  const std::string while_editing = session.output().substr(mark);
  const std::size_t done = while_editing.find("EDITOR DONE");
  EXPECT_EQ(while_editing.substr(0, done).find(" page "), std::string::npos) << while_editing;
  EXPECT_EQ(while_editing.substr(0, done).find("stowly"), std::string::npos) << while_editing;

  // Painted again whole: nothing of the editor's is left.
  ASSERT_TRUE(session.wait_until([&] {
    return session.row(0) == " stowly" && !session.contains("EDITOR");
  })) << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

struct SuspendCase {
  const char* name;
  const char* keys;     // typed to reach the screen
  const char* showing;  // text that screen shows
};
void PrintTo(const SuspendCase& value, std::ostream* out) {
  *out << value.name;
}

class SuspendTest : public ::testing::TestWithParam<SuspendCase> {};

// On our own screens Ctrl-Z stops us with the terminal given back in its ordinary modes;
// when the job goes on, the same screen comes back whole.
TEST_P(SuspendTest, GivesTheTerminalBackAndComesBackWhole) {
  Session session;
  session.write_config(config_with({{"ungrouped", {"/nowhere/kept.conf"}}}, {}, NO_BACKUPS));
  session.run_as_job();
  const Modes before = session.modes();
  ASSERT_TRUE(start_main_screen(session));
  const pid_t job = session.foreground_group();
  session.send(GetParam().keys);
  ASSERT_TRUE(session.wait_for_text(GetParam().showing)) << session.screen_text();
  const std::string screen = session.screen_text();

  session.send("\x1a");
  ASSERT_TRUE(wait_stopped(session, job));
  EXPECT_TRUE(session.modes().echo());
  EXPECT_TRUE(session.modes().canonical());
  session.scribble("\x1b[H\x1b[2Jthe shell was here");

  session.continue_job();
  ASSERT_TRUE(session.wait_until([&] { return session.screen_text() == screen; }))
      << "now:\n"
      << session.screen_text() << "before:\n"
      << screen;
  EXPECT_FALSE(session.modes().echo());
}

INSTANTIATE_TEST_SUITE_P(Screens, SuspendTest,
                         ::testing::Values(SuspendCase{"MainScreen", "j", "unknown | unknown <"},
                                           SuspendCase{"CommandLine", ":ag half", ":ag half"},
                                           SuspendCase{"Picker", ":ac\r", "pick a file: "},
                                           SuspendCase{"Confirmation", "j:ag a/b\r",
                                                       "y = confirm   n / esc = cancel"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Long backups: a signal ends the program without starting the editor; after 0.2 s a progress
// line shows, and Esc cancels the opening with the earlier backup untouched.

std::string unique_base(const Session& session, const std::string& tail) {
  return "life-" + std::filesystem::path(session.home()).filename().string() + tail;
}

// Tracks a big file whose base name has an earlier backup of our own, and presses Enter on
// it; gives the backup's path.
std::string start_opening_big_file(Session& session, const std::string& base) {
  const std::string file = make_big_file(session, base);
  const std::string backup = "/tmp/" + base + ".confbak";
  session.remove_at_end(backup);
  { std::ofstream(backup, std::ios::binary) << "earlier backup"; }
  ::chmod(backup.c_str(), 0600);
  session.write_config(config_with({{"ungrouped", {file}}}));
  EXPECT_TRUE(start_main_screen(session));
  session.send("j");
  EXPECT_TRUE(session.wait_for_row(5, is_selected_row));
  session.send(ENTER);
  return backup;
}

TEST(LongBackup, ProgressShowsAndEscCancelsTheOpening) {
  Session session;
  const std::string base = unique_base(session, "-big.conf");
  const std::string backup = start_opening_big_file(session, base);
  ASSERT_TRUE(session.wait_until([&] {
    const std::string middle = session.row(session.rows() / 2);
    return middle.find(" backing up " + base + ": ") != std::string::npos &&
           ends_with(middle, "%") && session.cell(session.rows() / 2, 40).reverse;
  })) << session.screen_text();
  session.send(ESC);
  ASSERT_TRUE(wait_for_message(session, "opening cancelled"));
  EXPECT_TRUE(session.editor_calls().empty());
  EXPECT_EQ(file_content(backup), "earlier backup");
  session.send("q");
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
  EXPECT_EQ(session.read_config()->find("\"last_opened\": \"/"), std::string::npos);
}

TEST(LongBackup, TerminationEndsTheProgramBeforeTheEditor) {
  Session session;
  const std::string base = unique_base(session, "-term.conf");
  const Modes before = session.modes();
  const std::string backup = start_opening_big_file(session, base);
  ASSERT_TRUE(session.wait_for_text(" backing up " + base)) << session.screen_text();
  session.signal(SIGTERM);
  EXPECT_EQ(session.wait_exit(), killed_by(SIGTERM));
  EXPECT_TRUE(session.editor_calls().empty());
  EXPECT_EQ(file_content(backup), "earlier backup");
  EXPECT_EQ(session.modes(), before);
}

// Keys typed while the progress shows are ours and go nowhere: none reaches the editor, and
// neither does what was typed ahead before the progress showed.
TEST(LongBackup, KeysAtTheProgressNeverReachTheEditor) {
  Session session;
  const std::string log = session.home() + "/read-by-editor";
  // Reads what reaches it for two seconds, then ends.
  session.set_editor(session.make_script(
      "reading-editor", "timeout --foreground 2 cat >> '" + log + "'\ntouch '" + log + ".done'\n"));
  const std::string base = unique_base(session, "-keys.conf");
  const std::string file = make_big_file(session, base);
  session.remove_at_end("/tmp/" + base + ".confbak");
  session.write_config(config_with({{"ungrouped", {file}}}));
  ASSERT_TRUE(start_main_screen(session));
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  session.send(std::string(ENTER) + "typed ahead\r");  // in one write, before any progress
  ASSERT_TRUE(session.wait_for_text(" backing up " + base)) << session.screen_text();
  session.send(":q!\rdd\r");
  ASSERT_TRUE(session.wait_until([&] { return std::filesystem::exists(log + ".done"); }, 60s))
      << session.screen_text();
  EXPECT_EQ(file_content(log), "");
  ASSERT_TRUE(session.wait_for_row(session.rows() - 1, is_plain_footer)) << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

// Ctrl-Z during a long backup stops the program at once; after fg the backup goes on and the
// editor starts.
TEST(LongBackup, CtrlZStopsAndTheBackupGoesOnAfterwards) {
  Session session;
  session.run_as_job();
  const std::string base = unique_base(session, "-stop.conf");
  const std::string backup = start_opening_big_file(session, base);
  const pid_t job = session.foreground_group();
  ASSERT_TRUE(session.wait_for_text(" backing up " + base)) << session.screen_text();
  session.send("\x1a");
  ASSERT_TRUE(wait_stopped(session, job));
  EXPECT_TRUE(session.modes().canonical());
  EXPECT_TRUE(session.editor_calls().empty());
  session.continue_job();
  ASSERT_TRUE(session.wait_until([&] { return !session.editor_calls().empty(); }, 60s))
      << session.screen_text();
  EXPECT_NE(file_content(backup), "earlier backup");
}

// ---------------------------------------------------------------------------------------
// A quiet screen: nothing is sent while nothing changes, and Ctrl-L paints it all again. A key
// bound to nothing is a turn of the loop that changes nothing, as an idle turn is.

TEST(QuietScreen, SendsNothingWhileIdleAndCtrlLRepaints) {
  Session session;
  session.write_config(config_with({{"ungrouped", {"/nowhere/a.conf"}}}, {}, NO_BACKUPS));
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.pass_turns("x"));  // the first frame has settled
  const std::size_t settled = session.output().size();
  ASSERT_TRUE(session.pass_turns("xxxxx"));
  EXPECT_EQ(session.output().size(), settled)
      << "sent while idle: " << session.output().substr(settled);

  const std::string screen = session.screen_text();
  session.scribble("\x1b[5;3Hscribbled over the list");
  ASSERT_NE(session.screen_text(), screen);
  ASSERT_TRUE(session.pass_turns("xxx"));
  EXPECT_TRUE(session.contains("scribbled over")) << "repainted without being asked";
  session.send("\x0c");  // Ctrl-L
  ASSERT_TRUE(session.wait_until([&] { return session.screen_text() == screen; }))
      << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
