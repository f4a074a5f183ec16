// One history across machines on the real terminal: two machines, each a host-name namespace
// of its own with its own home and state, and one bare repository between them.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "../needs.h"
#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

// What a shell command prints, its errors too.
std::string output_of(const std::string& command) {
  std::string out;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"),
                                                   ::pclose);
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    out.append(buffer, n);
  }
  return out;
}

bool have_git() {
  return output_of("git --version").rfind("git version", 0) == 0;
}

std::string store_of(const Session& session) {
  return session.home() + "/.local/state/stowly/history.git";
}

// A name unique to the test, so its backups in /tmp are its own; the same on each machine.
std::string unique_name(const Session& session) {
  return ".vimrc-" + base_name(session.home());
}

// A machine with ~/NAME tracked, opened once in an editor that appends `line`.
::testing::AssertionResult start_and_edit(Session& session, const std::string& host,
                                          const std::string& name, const std::string& content,
                                          const std::string& line) {
  if (!host.empty()) session.run_on_host(host);
  const std::string vimrc = session.make_file(name, content);
  session.remove_at_end("/tmp/" + name + ".confbak");
  session.set_editor(session.make_script("append", "printf '" + line + "\\n' >> \"$1\"\n"));
  session.write_config(config_with({{"ungrouped", {vimrc}}}));
  if (auto started = start_main_screen(session); !started) return started;
  session.send("j");
  if (!session.wait_for_row(5, is_selected_row)) {
    return ::testing::AssertionFailure() << session.screen_text();
  }
  session.send(ENTER);
  // Both versions, before and after the edit, are kept once the description counts them.
  if (!session.wait_for_text("2 versions, the last") ||
      file_content(vimrc) != content + line + "\n") {
    return ::testing::AssertionFailure() << "not edited\n" << session.screen_text();
  }
  return ::testing::AssertionSuccess();
}

TEST(Remote, TwoMachinesShareTheirVersionsAndAPlantedBranchNeverMovesOurs) {
  NEEDS(have_git(), "git is not installed");
  NEEDS(Session::can_name_hosts(),
        "this process may not make a host-name namespace (unshare -u needs root)");
  Session alpha(24, 120);
  const std::string name = unique_name(alpha);
  ASSERT_TRUE(start_and_edit(alpha, "alpha", name, "set nocompatible\n", "syntax on"));
  const std::string bare = alpha.home() + "/shared.git";
  ASSERT_EQ(output_of("git init -q --bare '" + bare + "'"), "");
  ASSERT_TRUE(run_command(alpha, "remote " + bare));
  ASSERT_TRUE(type_command(alpha, "push"));
  ASSERT_TRUE(alpha.wait_for_text("push every version of 1 file to ")) << alpha.screen_text();
  alpha.send("y");
  ASSERT_TRUE(wait_for_message(alpha, "pushed 2 versions to " + bare));

  // Someone else pushes a branch under beta's name.
  const std::string other = alpha.home() + "/other.git";
  ASSERT_EQ(output_of("git init -q --bare '" + other + "' && git --git-dir='" + other +
                      "' update-ref refs/heads/beta $(git --git-dir='" + other +
                      "' commit-tree -m planted $(git --git-dir='" + other +
                      "' mktree </dev/null)) && git --git-dir='" + other + "' push -q '" + bare +
                      "' refs/heads/beta:refs/heads/beta"),
            "");

  Session beta(24, 120);
  ASSERT_TRUE(start_and_edit(beta, "beta", name, "\" beta's own\n", "set number"));
  const std::string beta_git = "git --git-dir='" + store_of(beta) + "' ";
  const std::string beta_tip = output_of(beta_git + "rev-parse refs/heads/beta");
  ASSERT_TRUE(run_command(beta, "remote " + bare));
  ASSERT_TRUE(type_command(beta, "pull"));
  ASSERT_TRUE(wait_for_message(beta, "pulled 2 versions from 1 machine"));
  EXPECT_EQ(output_of(beta_git + "rev-parse refs/heads/beta"), beta_tip);
  EXPECT_EQ(output_of(beta_git + "for-each-ref --format='%(refname)' refs/hosts"),
            "refs/hosts/alpha\n");
  beta.send("x");

  const std::string vimrc = beta.home() + "/" + name;
  ASSERT_TRUE(type_command(beta, "log"));
  ASSERT_TRUE(beta.wait_for_row(0, " history " + vimrc + " from beta, alpha"))
      << beta.screen_text();
  EXPECT_EQ(beta.row(1).rfind(" 4 versions since ", 0), 0u) << beta.screen_text();
  // Newest first across the machines: beta edited last.
  EXPECT_NE(beta.row(3).find("  beta   after edit "), std::string::npos) << beta.screen_text();
  EXPECT_NE(beta.row(4).find("  beta   before edit "), std::string::npos) << beta.screen_text();
  EXPECT_NE(beta.row(5).find("  alpha  after edit "), std::string::npos) << beta.screen_text();
  beta.send("jj");
  ASSERT_TRUE(beta.wait_until([&] { return beta.cell(5, 2).reverse; }));
  beta.send("r");
  // The box is too narrow for the whole question here; its end, " from alpha?", is shown
  // by the workflow's own test.
  ASSERT_TRUE(beta.wait_for_text("restore " + name + " to ")) << beta.screen_text();
  beta.send("y");
  // Back on the history screen with the new row on top; the message follows on leaving it.
  ASSERT_TRUE(beta.wait_until([&] {
    return beta.row(3).find("  beta   restored ") != std::string::npos;
  })) << beta.screen_text();
  beta.send("q");
  ASSERT_TRUE(beta.wait_until([&] { return beta.contains(" from alpha!"); })) << beta.screen_text();
  EXPECT_EQ(file_content(vimrc), file_content(alpha.home() + "/" + name));
  // beta's content before the restore stays in its history, and the restore names alpha.
  const std::string log = output_of(beta_git + "log -p --format='%s%n%b' refs/heads/beta");
  EXPECT_NE(log.find("+set number"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("restored " + vimrc + "\n", 0), 0u) << log;
  EXPECT_NE(log.find("From: alpha"), std::string::npos) << log;
  EXPECT_EQ(output_of(beta_git + "fsck --strict; echo status $?"), "status 0\n");

  for (Session* machine : {&alpha, &beta}) {
    machine->send("x");
    machine->send("q");
    EXPECT_EQ(machine->wait_exit(), exited_with(0));
  }
}

TEST(Remote, APushToAMissingRemoteSaysWhyAndLeavesTheStoreAsItWas) {
  NEEDS(have_git(), "git is not installed");
  Session session(24, 120);
  ASSERT_TRUE(start_and_edit(session, "", unique_name(session), "set nocompatible\n", "syntax on"));
  const std::string git = "git --git-dir='" + store_of(session) + "' ";
  const std::string refs = output_of(git + "for-each-ref");
  const std::string missing = session.home() + "/missing.git";
  ASSERT_TRUE(run_command(session, "remote " + missing));
  ASSERT_TRUE(type_command(session, "push"));
  ASSERT_TRUE(session.wait_for_text("push every version of 1 file to ")) << session.screen_text();
  session.send("y");
  ASSERT_TRUE(session.wait_until([&] { return session.contains(" push failed: fatal: "); }))
      << session.screen_text();
  EXPECT_EQ(output_of(git + "for-each-ref"), refs);
  EXPECT_EQ(output_of(git + "fsck --strict; echo status $?"), "status 0\n");
  session.send("x");
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
