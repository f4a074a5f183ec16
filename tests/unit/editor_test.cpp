#include "safety/editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "app/editing.h"
#include "test_support.h"

namespace {

// How a run of the editor went.
enum class Outcome { ran, not_found, failed };
Outcome outcome_of(const common::Status& run) {
  if (run) return Outcome::ran;
  return run.kind() == common::Failure::not_found ? Outcome::not_found : Outcome::failed;
}
using test_support::TempFolder;

// A fake editor: a shell script with the given body, made runnable.
std::string write_script(const TempFolder& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  test_support::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Runs `body` in a child with the given environment changes, so the test's own stays put.
int with_env(const std::string& name, const char* value, const std::function<int()>& body) {
  return test_support::in_child([&] {
    if (value == nullptr) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value, 1);
    }
    return body();
  });
}

// How starting `editor` turns out with PATH set to `path_value` (unset when null).
Outcome outcome_with_path(const char* path_value, const std::string& editor) {
  const int code = with_env("PATH", path_value, [&] {
    return static_cast<int>(outcome_of(safety::run_editor(editor, "/x")));
  });
  return static_cast<Outcome>(code);
}

TEST(Editor, NameIsTheWholeValueOrNano) {
  EXPECT_EQ(with_env("EDITOR", nullptr, [] { return safety::editor_name() == "nano" ? 0 : 1; }), 0);
  EXPECT_EQ(with_env("EDITOR", "", [] { return safety::editor_name().empty() ? 0 : 1; }), 0);
  EXPECT_EQ(with_env("EDITOR", "vi -R", [] { return safety::editor_name() == "vi -R" ? 0 : 1; }),
            0);
}

TEST(Editor, GetsExactlyTheNameAndThePath) {
  const TempFolder dir;
  const std::string log = dir / "log";
  const std::string editor =
      write_script(dir, "ed",
                   "for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > '" + log +
                       "'\necho $# >> '" + log + "'\nexit 7\n");
  const std::string path = dir / "my file.conf";

  const common::Status run = safety::run_editor(editor, path);
  EXPECT_EQ(outcome_of(run), Outcome::ran);  // the exit status 7 is dropped
  EXPECT_EQ(test_support::read_file(log), "[" + editor + "][" + path + "]1\n");
}

TEST(Editor, SearchesThePathInOrder) {
  const TempFolder first;
  const TempFolder second;
  const std::string log = first / "log";
  write_script(second, "myed", "echo second > '" + log + "'\n");
  write_script(first, "myed", "echo first > '" + log + "'\n");
  // A folder where the name is missing is passed over.
  const std::string path_value = "/nonexistent:" + first.path() + ":" + second.path();
  EXPECT_EQ(outcome_with_path(path_value.c_str(), "myed"), Outcome::ran);
  EXPECT_EQ(test_support::read_file(log), "first\n");
}

// The order of the folders searched without PATH is shown by the process tests; here, that
// the editor is looked for there at all.
TEST(Editor, WithoutPathStillFindsSystemPrograms) {
  EXPECT_EQ(outcome_with_path(nullptr, "true"), Outcome::ran);
  EXPECT_EQ(outcome_with_path(nullptr, "no-such-editor-anywhere"), Outcome::not_found);
}

TEST(Editor, FailuresToStart) {
  const TempFolder dir;
  const std::string not_runnable = dir / "plain";
  test_support::write_file(not_runnable, "#!/bin/sh\n");
  ::chmod(not_runnable.c_str(), 0644);

  struct Case {
    std::string editor;
    Outcome outcome;
    std::string prompt;
  };
  const Case cases[] = {
      {"vi -R", Outcome::not_found, "error: editor 'vi -R' not found. press enter..."},
      {"", Outcome::not_found, "error: editor '' not found. press enter..."},
      {dir / "missing", Outcome::not_found,
       "error: editor '" + dir / "missing" + "' not found. press enter..."},
      {not_runnable, Outcome::failed,
       "error opening file: " + not_runnable + ": Permission denied. press enter..."},
  };
  for (const Case& c : cases) {
    const common::Status run = safety::run_editor(c.editor, "/x");
    EXPECT_EQ(outcome_of(run), c.outcome) << c.editor;
    EXPECT_EQ(app::failure_prompt(run, c.editor), c.prompt) << c.editor;
  }
}

TEST(Editor, NotRunnableOnThePathIsNotNotFound) {
  const TempFolder dir;
  test_support::write_file(dir / "plain", "#!/bin/sh\n");
  ::chmod((dir / "plain").c_str(), 0644);
  EXPECT_EQ(outcome_with_path(dir.path().c_str(), "plain"), Outcome::failed);
}

TEST(Editor, NoOtherOpenFileReachesTheEditor) {
  const TempFolder dir;
  const std::string log = dir / "log";
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec, on purpose
  ASSERT_GE(stray, 3);
  const std::string editor =
      write_script(dir, "ed",
                   "if { true <&" + std::to_string(stray) +
                       "; } 2>/dev/null; then echo open; else echo closed; fi > '" + log + "'\n");
  EXPECT_EQ(outcome_of(safety::run_editor(editor, "/x")), Outcome::ran);
  ::close(stray);
  EXPECT_EQ(test_support::read_file(log), "closed\n");
}

TEST(Editor, InterruptsReachTheEditorNotUs) {
  const TempFolder dir;
  const std::string log = dir / "log";
  // The editor interrupts its parent, then itself: we must survive the first, and the
  // editor must get the default action back for the second.
  const std::string editor = write_script(
      dir, "ed", "kill -INT $PPID\nkill -INT $$\necho editor-survived > '" + log + "'\n");
  const int status = test_support::in_child(
      [&] { return outcome_of(safety::run_editor(editor, "/x")) == Outcome::ran ? 0 : 1; });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test_support::read_file(log), "");
}

TEST(Editor, WaitForLineEndsAtEnterOrEndOfInput) {
  struct Case {
    std::string input;
    bool close_after;
  };
  for (const Case& c : {Case{"typed text\nmore", false}, Case{"", true}, Case{"partial", true}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    if (c.close_after) ::close(fds[1]);
    EXPECT_TRUE(safety::wait_for_line(fds[0])) << c.input;
    if (!c.close_after) {
      // The rest of the input stays for whoever reads next.
      char rest[8] = {};
      EXPECT_EQ(::read(fds[0], rest, sizeof rest), 4);
      ::close(fds[1]);
    }
    ::close(fds[0]);
  }
}

}  // namespace
