// A root file edited through sudo, on a real terminal: sudo's prompt shows on the plain
// terminal, and a refusal there brings the list back with sudo's reason; a file whose check
// fails is asked about there, before sudo installs anything.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../needs.h"
#include "../sudoers_rule.h"
#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

constexpr uid_t NOBODY = 65534;

// Hands the home folder, and all in it, to nobody.
void give_home_to_nobody(const Session& session) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(session.home())) {
    ::lchown(entry.path().c_str(), NOBODY, NOBODY);
  }
  ::chown(session.home().c_str(), NOBODY, NOBODY);
}

TEST(SudoTerminal, CtrlCAtSudosPromptLeavesTheFileAndSaysWhy) {
  NEEDS(::geteuid() == 0, "needs root, to run stowly as another user");
  NEEDS(std::filesystem::exists("/usr/bin/sudo"), "sudo is not installed");
  std::string folder = "/tmp/sty-root-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  ::chmod(folder.c_str(), 0755);
  const std::string file = folder + "/hosts";
  { std::ofstream(file) << "127.0.0.1 localhost\n"; }
  ::chmod(file.c_str(), 0644);

  Session session;
  session.write_config(config_with({{"ungrouped", {file}}}, {}, NO_BACKUPS));
  session.set_env("XDG_STATE_HOME", session.home() + "/state");
  give_home_to_nobody(session);
  // No sudoers rule names nobody: sudo asks for a password it cannot have.
  session.run_as(NOBODY);
  ASSERT_TRUE(start_main_screen(session));
  session.send("j");
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_text("password for nobody")) << session.screen_text();
  session.send("\x03");
  EXPECT_TRUE(wait_for_message(session, "hosts not edited: sudo: a password is required"));
  EXPECT_EQ(file_content(file), "127.0.0.1 localhost\n");
  EXPECT_TRUE(session.editor_calls().empty());
  std::filesystem::remove_all(folder);
}

TEST(SudoTerminal, ABrokenSudoersFileIsAskedAboutBeforeSudoInstallsIt) {
  NEEDS(::geteuid() == 0, "needs root, to write a sudoers rule and run stowly as nobody");
  NEEDS(std::filesystem::exists("/usr/bin/sudo"), "sudo is not installed");
  NEEDS(std::filesystem::exists("/usr/sbin/visudo"), "visudo is not installed");
  struct Case {
    const char* what;
    // In /etc/sudoers.d, where sudo reads it; otherwise in a sudoers.d folder of the test's,
    // so that a broken file kept never reaches the sudo every other program runs.
    bool in_etc;
    std::vector<std::string> answers;  // typed at each question, in turn
    bool installed;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"r leaves the file as it was", true, {"r"}, false, nullptr},
      {"Esc leaves the question up, e edits again at the line",
       true,
       {ESC + std::string("e"), "r"},
       false,
       nullptr},
      {"k lets sudo install it", false, {"k"}, true, "kept rules, which fails its check"},
  };
  const std::string good = "# nothing granted yet\n";
  const std::string bad = "this is not sudoers\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = "/tmp/sty-sudoers-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ::chmod(folder.c_str(), 0755);
    std::filesystem::create_directory(folder + "/sudoers.d");
    const std::string file = c.in_etc ? SudoersRule::unique_path() : folder + "/sudoers.d/rules";
    // Gone however the case ends: nothing of a test stays where sudo reads.
    const struct Removed {
      std::vector<std::string> paths;
      ~Removed() {
        std::error_code ignored;
        for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
      }
    } removed{{file, folder}};
    { std::ofstream(file) << good; }
    // sudo takes nothing else in /etc/sudoers.d, and warns at every run: only root may read it.
    ::chmod(file.c_str(), c.in_etc ? 0440 : 0444);
    struct stat before {};
    ::stat(file.c_str(), &before);
    const SudoersRule rule("nobody ALL=(root) NOPASSWD: sudoedit " + file);

    Session session(24, 200);  // the question on one row
    const std::string log = session.home() + "/calls";
    // By the name of an editor that takes +LINE; each run appends a line sudo cannot read.
    session.set_editor(
        session.make_script("vim", "echo \"$*\" >> " + log + "\nfor last; do :; done\necho '" +
                                       bad.substr(0, bad.size() - 1) + "' >> \"$last\"\n"));
    session.write_config(config_with({{"ungrouped", {file}}}, {}, NO_BACKUPS));
    give_home_to_nobody(session);
    session.run_as(NOBODY);
    ASSERT_TRUE(start_main_screen(session));
    session.send("j");
    session.send(ENTER);
    if (c.in_etc) {
      ASSERT_TRUE(session.wait_for_text("edit it without a backup?")) << session.screen_text();
      session.send("y");
    }
    const std::string question =
        base_name(file) +
        " fails its check (visudo): line 2: syntax error \xE2\x80\x94 e edit again, r leave the "
        "file as it was, k keep it";
    for (std::size_t n = 0; n < c.answers.size(); ++n) {
      ASSERT_TRUE(session.wait_until([&] { return times_written(session, question) > n; }))
          << session.screen_text();
      // Asked on sudo's copy: the file itself has not changed.
      EXPECT_EQ(file_content(file), good);
      session.send(c.answers[n]);
    }
    if (c.message) {
      EXPECT_TRUE(wait_for_message(session, c.message));
    } else {
      EXPECT_TRUE(session.wait_until([&] {
        return shows_previous(session.row(1), base_name(file)) &&
               is_plain_footer(session.row(session.rows() - 1));
      })) << session.screen_text();
    }
    EXPECT_EQ(file_content(file), c.installed ? good + bad : good);
    struct stat after {};
    ::stat(file.c_str(), &after);
    if (!c.installed) {
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    // Every run of the editor was on sudo's copy, the second at the line the check named.
    const std::string calls = file_content(log);
    EXPECT_EQ(calls.find(file), std::string::npos) << calls;
    EXPECT_EQ(calls.find("\n+2 ") != std::string::npos, c.answers.size() > 1) << calls;
  }
}

}  // namespace
}  // namespace term_test
