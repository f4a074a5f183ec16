// A root file edited through sudo, on a real terminal: sudo's prompt shows on the plain
// terminal, and a refusal there brings the list back with sudo's reason.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../needs.h"
#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

constexpr uid_t NOBODY = 65534;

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
  for (const auto& entry : std::filesystem::recursive_directory_iterator(session.home())) {
    ::lchown(entry.path().c_str(), NOBODY, NOBODY);
  }
  ::chown(session.home().c_str(), NOBODY, NOBODY);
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

}  // namespace
}  // namespace term_test
