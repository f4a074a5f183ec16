// What the program meets from outside: termination signals in each of its screens, a disk
// that refuses the save, its command-line arguments, and NO_COLOR.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <tuple>

#include "fixtures.h"
#include "harness.h"

#ifndef STOWLY_VERSION
#error "STOWLY_VERSION must name the version of the program under test"
#endif

namespace term_test {
namespace {

const std::string CONFIRM_HINT = "y = confirm   n / esc = cancel";
constexpr int HIGHLIGHT_COLOR = 16;  // the first custom color: "highlight"
constexpr int GROUP_COLOR = 17;      // the second: "group"
constexpr int RED = 1;

// ---------------------------------------------------------------------------------------
// Termination signals: whichever screen is up, the terminal is given back as it was and
// the parent sees the program die by that signal.

enum class Place { main_screen, picker, confirmation };

// Brings the program to `place`, starting from a list whose row 1 is a file.
::testing::AssertionResult go_to(Session& session, Place place) {
  if (auto started = start_main_screen(session); !started) return started;
  switch (place) {
    case Place::main_screen:
      return ::testing::AssertionSuccess();
    case Place::picker:
      if (auto typed = type_command(session, "ac"); !typed) return typed;
      if (session.wait_for_row(
              0, [](const std::string& row) { return row.rfind(" pick a file: ", 0) == 0; })) {
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "no picker\n" << session.screen_text();
    case Place::confirmation:
      session.send("j");
      if (!session.wait_for_row(5, is_selected_row)) {
        return ::testing::AssertionFailure() << "no file row selected\n" << session.screen_text();
      }
      // A group name that looks like a path is asked about, whatever else there is.
      if (auto typed = type_command(session, "ag a/b"); !typed) return typed;
      if (session.wait_for_text(CONFIRM_HINT)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "no confirmation box\n" << session.screen_text();
  }
  return ::testing::AssertionFailure() << "unknown place";
}

std::string place_name(Place place) {
  switch (place) {
    case Place::main_screen:
      return "MainScreen";
    case Place::picker:
      return "Picker";
    case Place::confirmation:
      return "Confirmation";
  }
  return "Unknown";
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "Term";
    case SIGHUP:
      return "Hangup";
    case SIGINT:
      return "Interrupt";
  }
  return std::to_string(signal_number);
}

class TerminationTest : public ::testing::TestWithParam<std::tuple<Place, int>> {};

TEST_P(TerminationTest, GivesTheTerminalBackAndDiesByTheSignal) {
  const auto [place, signal_number] = GetParam();
  Session session;
  const std::string config = config_with({{"ungrouped", {"/nowhere/a.conf"}}}, {}, NO_BACKUPS);
  session.write_config(config);
  const Modes before = session.modes();
  ASSERT_TRUE(before.echo() && before.canonical());
  ASSERT_TRUE(session.cursor_visible());

  ASSERT_TRUE(go_to(session, place));
  // The screen really had the terminal: otherwise "restored" would prove nothing.
  EXPECT_FALSE(session.modes().echo());
  EXPECT_FALSE(session.modes().canonical());
  EXPECT_FALSE(session.cursor_visible());

  session.signal(signal_number);
  const auto status = session.wait_exit();
  ASSERT_TRUE(status) << "still running\n" << session.screen_text();
  EXPECT_EQ(*status, killed_by(signal_number));
  EXPECT_EQ(session.modes(), before);
  EXPECT_TRUE(session.cursor_visible());
  EXPECT_EQ(session.read_config(), config);
}

INSTANTIATE_TEST_SUITE_P(Places, TerminationTest,
                         ::testing::Combine(::testing::Values(Place::main_screen, Place::picker,
                                                              Place::confirmation),
                                            ::testing::Values(SIGTERM, SIGHUP, SIGINT)),
                         [](const auto& info) {
                           return place_name(std::get<0>(info.param)) +
                                  signal_name(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------------------
// A save the disk refuses: the message names the cause, the change stays in memory, and
// the file on disk is the one from before.

TEST(FullDisk, SaveFailsLoudlyAndLeavesTheFileAsItWas) {
  Session session;
  const std::string config = config_with({{"work", {"/nowhere/a.conf"}}}, {}, NO_BACKUPS);
  session.write_config(config);
  // Smaller than the file the save writes: its first bytes go out, the rest is refused.
  ASSERT_GT(config.size(), 64u);
  session.limit_file_size(64);
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(type_command(session, "ag newgroup"));
  ASSERT_TRUE(
      wait_for_message(session, "save failed: " + session.config_path() + ": File too large"));
  EXPECT_TRUE(session.contains("newgroup/ (0 files)")) << session.screen_text();
  EXPECT_EQ(session.read_config(), config);
  // No half-written temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(session.config_folder())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});

  // The message goes with a key; the group stays.
  session.send("x");
  ASSERT_TRUE(session.wait_for_no_text("save failed")) << session.screen_text();
  EXPECT_TRUE(session.contains("newgroup/ (0 files)")) << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
  EXPECT_EQ(session.read_config(), config);
}

// A config.json made read-only is refused even for root, as editors refuse it: the change
// stays on screen, the file as the user left it.
TEST(FullDisk, ReadOnlyConfigIsNotReplaced) {
  Session session(24, 120);
  const std::string config = config_with({{"ungrouped", {}}});
  session.write_config(config);
  ASSERT_EQ(::chmod(session.config_path().c_str(), 0444), 0);
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(type_command(session, "ag newgroup"));
  ASSERT_TRUE(
      wait_for_message(session, "save failed: " + session.config_path() + ": Permission denied"));
  EXPECT_TRUE(session.contains("newgroup/ (0 files)")) << session.screen_text();
  session.send("x");
  ASSERT_TRUE(session.wait_for_no_text("save failed")) << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
  EXPECT_EQ(session.read_config(), config);
  struct stat info {};
  ASSERT_EQ(::stat(session.config_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// ---------------------------------------------------------------------------------------
// Arguments: --help and --version answer on standard output and end; anything else is
// refused.

struct Captured {
  std::string out;
  std::string err;
  std::optional<ExitStatus> status;  // nothing when it had to be killed
};

// Runs the program with `arguments`, its output and error on pipes and no terminal at all.
Captured run_without_terminal(const std::string& home, const std::vector<std::string>& arguments) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> arg_strings{"stowly"};
  arg_strings.insert(arg_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings{"HOME=" + home, "TERM=xterm-256color", "LANG=C.UTF-8",
                                       "LC_ALL=C.UTF-8", "TZ=UTC"};
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal to fall back on
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(126);
    }
    ::execve(STOWLY_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Captured captured;
  const auto deadline = std::chrono::steady_clock::now() + DEFAULT_TIMEOUT;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  const bool killed = open_pipes > 0;
  if (killed) ::kill(pid, SIGKILL);
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed) {
    captured.status =
        WIFEXITED(status) ? exited_with(WEXITSTATUS(status)) : killed_by(WTERMSIG(status));
  }
  return captured;
}

struct InfoCase {
  const char* name;
  const char* argument;
  std::string expected;  // the start of standard output, or all of it
  bool whole;
};
void PrintTo(const InfoCase& value, std::ostream* out) {
  *out << value.name;
}

class InfoArgumentTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoArgumentTest, AnswersOnStandardOutputAndEnds) {
  Session session;  // only for its fresh HOME
  const Captured run = run_without_terminal(session.home(), {GetParam().argument});
  ASSERT_TRUE(run.status) << "still running; output: " << run.out;
  EXPECT_EQ(*run.status, exited_with(0));
  if (GetParam().whole) {
    EXPECT_EQ(run.out, GetParam().expected);
  } else {
    EXPECT_EQ(run.out.rfind(GetParam().expected, 0), 0u) << run.out;
  }
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "screen control sequences: " << run.out;
  // The answer comes before the configuration is looked at.
  EXPECT_FALSE(std::filesystem::exists(session.config_folder()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, InfoArgumentTest,
                         ::testing::Values(InfoCase{"Help", "--help", "usage: stowly", false},
                                           InfoCase{"ShortHelp", "-h", "usage: stowly", false},
                                           InfoCase{"Version", "--version",
                                                    std::string("stowly ") + STOWLY_VERSION + "\n",
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Anything else is refused before any file is touched: an argument passed over once turned a
// narrow sudoers rule into the whole program run as root.
TEST(RefusedArguments, SayWhichAndEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"--write-back", "/etc/hosts", "12"}, "--write-back"},
      {{"--write-back /etc/hosts", "x"}, "--write-back /etc/hosts"},
      {{"--help", "extra"}, "extra"},
      {{"--version", "--help"}, "--help"},
      {{""}, ""},
      {{"a\x1b[2Jb"}, "a\\x1b[2Jb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Session session;  // only for its fresh HOME
    const auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(session.home())) {
        names.push_back(entry.path());
      }
      return names;
    };
    const std::vector<std::string> before = listing();
    const Captured run = run_without_terminal(session.home(), c.arguments);
    ASSERT_TRUE(run.status) << "still running; output: " << run.out;
    EXPECT_EQ(*run.status, exited_with(2));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "stowly: unknown argument '" + c.named +
                           "'\nusage: stowly [-h | --help | --version]\n");
    EXPECT_EQ(listing(), before);
  }
}

// ---------------------------------------------------------------------------------------
// NO_COLOR: any non-empty value leaves every cell in the terminal's own colors, with the
// roles still told apart by reverse and bold; an empty value is as if it were unset.

struct NoColorCase {
  const char* name;
  const char* value;
  bool colored;
};
void PrintTo(const NoColorCase& value, std::ostream* out) {
  *out << value.name;
}

class NoColorTest : public ::testing::TestWithParam<NoColorCase> {};

TEST_P(NoColorTest, DecidesWhetherAnyCellIsColored) {
  Session session;
  const std::string present = session.make_file(".config/app/here.conf", "x");
  const std::string missing = session.home() + "/.config/app/gone.conf";
  session.write_config(config_with({{"app", {present, missing}}, {"misc", {}}}, {}, NO_BACKUPS));
  session.set_env("NO_COLOR", GetParam().value);
  ASSERT_TRUE(start_main_screen(session));
  // The missing file (row 5, red where colors are used) is selected; two group rows show.
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row)) << session.screen_text();
  ASSERT_NE(session.row(5).find("gone.conf"), std::string::npos) << session.screen_text();
  ASSERT_NE(session.row(7).find("misc/ (0 files)"), std::string::npos) << session.screen_text();

  for (const int col : {1, 3, 10}) {
    EXPECT_TRUE(session.cell(5, col).reverse) << "column " << col;
    EXPECT_FALSE(session.cell(6, col).reverse) << "column " << col;
  }
  for (const int row : {4, 7}) {
    EXPECT_TRUE(session.cell(row, 3).bold) << "row " << row;
    EXPECT_FALSE(session.cell(row, 3).reverse) << "row " << row;
  }

  if (GetParam().colored) {
    EXPECT_EQ(session.cell(5, 3).fg_index, HIGHLIGHT_COLOR);
    EXPECT_EQ(session.cell(4, 3).fg_index, GROUP_COLOR);
    EXPECT_EQ(session.cell(7, 3).fg_index, GROUP_COLOR);
    session.send("j");  // off the missing file, which shows its error color again
    ASSERT_TRUE(session.wait_for_row(6, is_selected_row)) << session.screen_text();
    EXPECT_EQ(session.cell(5, 3).fg_index, RED);
  } else {
    int colored_cells = 0;
    std::string first;
    for (int row = 0; row < session.rows(); ++row) {
      for (int col = 0; col < session.cols(); ++col) {
        const Cell cell = session.cell(row, col);
        if (cell.fg_default && cell.bg_default) continue;
        if (colored_cells++ == 0) {
          first = "row " + std::to_string(row) + ", column " + std::to_string(col) + " \"" +
                  cell.text + "\": fg " + std::to_string(cell.fg_index) + ", bg " +
                  std::to_string(cell.bg_index);
        }
      }
    }
    EXPECT_EQ(colored_cells, 0) << "first: " << first << "\n" << session.screen_text();
  }
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Values, NoColorTest,
                         ::testing::Values(NoColorCase{"One", "1", false},
                                           NoColorCase{"Zero", "0", false},
                                           NoColorCase{"Empty", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace term_test
