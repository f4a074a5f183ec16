// The history shared with other machines, driven through a fake Ui: another machine's
// versions in the history screen and restored from it, and the remote's commands.

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "../needs.h"
#include "app/stowly.h"
#include "common/files.h"
#include "common/keys.h"
#include "fake_ui.h"
#include "history/hosts.h"
#include "history/remote.h"
#include "test_support.h"

namespace {

namespace keys = common::keys;
using history::Event;
using test_support::FakeUi;
using test_support::Ran;
using test_support::read_file;
using test_support::run;
using test_support::write_file;

class RemoteFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(backups.ok());
    write_file(file, "mine\n");
    home.folder(".config/stowly");
    write_file(home / ".config/stowly/config.json",
               "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}}");
  }
  app::Stowly make() { return app::Stowly(app::Places{home.path(), backups.path(), store}); }
  static void press_all(app::Stowly& stowly, FakeUi& ui) {
    while (!ui.keys.empty()) stowly.handle_key(ui.read_key(), ui);
  }
  // Edits the file to `content` in the fake editor; "x" first takes any message away.
  static void edit(app::Stowly& stowly, FakeUi& ui, const std::string& content) {
    ui.type("xj");
    ui.edits_to(content);
    ui.keys.push_back(keys::ENTER);
    press_all(stowly, ui);
  }
  static std::string message(const app::Stowly& stowly) {
    return stowly.list().popup_message.value_or("");
  }
  // Runs `command` and gives what it said.
  static std::string said(app::Stowly& stowly, FakeUi& ui, const std::string& command) {
    ui.keys.push_back('x');  // takes any message of the command before away
    ui.command(command);
    press_all(stowly, ui);
    return message(stowly);
  }

  test_support::TempFolder home;
  test_support::TempFolder backups;
  const std::string file = home / ".vimrc";
  const std::string store = home / "state/history.git";
  const std::string here = history::host_of(history::host_branch());
  test_support::ScopedEnv editor{"EDITOR", std::string("my-editor")};
};

TEST_F(RemoteFlow, AnotherMachinesVersionIsListedDiffedAndRestoredWithItsHost) {
  ASSERT_NE(here, "alpha");
  app::Stowly stowly = make();
  FakeUi ui;
  edit(stowly, ui, "mine, edited\n");
  // alpha's user has another name, so another home; the same place in it is the same file.
  history::Store alpha(store, "refs/hosts/alpha", "/home/alice");
  ASSERT_TRUE(alpha.record("/home/alice/.vimrc", "alpha's\n", Event::after_edit,
                           std::time(nullptr) + 3600));

  using Action = dialogs::HistoryScreen::Action;
  ui.history_actions = {{0, Action::diff_with_now}, {0, Action::restore}, {0, Action::back}};
  ui.diff_actions = {dialogs::DiffScreen::Action::back};
  ui.answers = {true};
  ui.command("log");
  press_all(stowly, ui);
  ASSERT_EQ(ui.histories_shown.size(), 3u);  // the last after the restore
  const view::Frame& frame = ui.histories_shown.front();
  EXPECT_EQ(frame[0].text, " history " + file + " from " + here + ", alpha");
  EXPECT_NE(frame[3].text.find("  alpha" + std::string(here.size() > 5 ? here.size() - 5 : 0, ' ') +
                               "  after edit "),
            std::string::npos)
      << frame[3].text;
  EXPECT_NE(frame[4].text.find("  " + here + "  "), std::string::npos) << frame[4].text;
  ASSERT_EQ(ui.diffs_shown.size(), 1u);
  EXPECT_NE(ui.diffs_shown[0].find(" on alpha \xE2\x86\x92 now on " + here), std::string::npos)
      << ui.diffs_shown[0];
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0].rfind("restore .vimrc to ", 0), 0u) << ui.questions[0];
  EXPECT_EQ(ui.questions[0].substr(ui.questions[0].size() - 12), " from alpha?");
  EXPECT_EQ(read_file(file), "alpha's\n");

  // What was here stays in this machine's history (kept by the edit already, so the restore
  // had nothing more to keep), and the restore names where it came from.
  const auto versions = history::Store(store).versions(file);
  ASSERT_TRUE(versions) << versions.message();
  ASSERT_GE(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].event, Event::restored);
  EXPECT_EQ((*versions)[0].from, "alpha");
  EXPECT_EQ(*history::Store(store).read((*versions)[1].commit, file), "mine, edited\n");
}

TEST_F(RemoteFlow, TheRemoteIsSetShownPushedToAndPulledFrom) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  app::Stowly stowly = make();
  FakeUi ui;
  EXPECT_EQ(said(stowly, ui, "remote"), "no history remote");
  EXPECT_EQ(said(stowly, ui, "push"), "no history remote (:remote URL sets one)");
  EXPECT_EQ(said(stowly, ui, "pull"), "no history remote (:remote URL sets one)");

  // A remote that is not there: git's own words, and the store as it was.
  const std::string missing = home / "missing.git";
  edit(stowly, ui, "mine, edited\n");
  EXPECT_EQ(said(stowly, ui, "remote " + missing), "history remote: " + missing);
  EXPECT_NE(read_file(home / ".config/stowly/config.json").find("\"history_remote\": \"" + missing),
            std::string::npos);
  const std::string git = "git --git-dir='" + store + "' ";
  const std::string refs = run(git + "for-each-ref").output;
  ui.answers = {true};
  const std::string failed = said(stowly, ui, "push");
  EXPECT_EQ(failed, "push failed: fatal: '" + missing + "' does not appear to be a git repository");
  EXPECT_EQ(run(git + "for-each-ref").output, refs);
  EXPECT_EQ(run(git + "fsck --strict").status, 0);

  const std::string bare = home / "shared.git";
  ASSERT_EQ(run("git init -q --bare '" + bare + "'").status, 0);
  EXPECT_EQ(said(stowly, ui, "remote " + bare), "history remote: " + bare);
  EXPECT_EQ(said(stowly, ui, "remote"), "history remote: " + bare);
  ui.answers = {false};
  EXPECT_EQ(said(stowly, ui, "push"), "push cancelled");
  ui.answers = {true};
  EXPECT_EQ(said(stowly, ui, "push"), "pushed 2 versions to " + bare);
  EXPECT_EQ(ui.questions,
            (std::vector<std::string>{"push every version of 1 file to " + missing + "?",
                                      "push every version of 1 file to " + bare + "?",
                                      "push every version of 1 file to " + bare + "?"}));
  // Where every version would go is never cut off the question.
  EXPECT_EQ(ui.asked_whole, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(said(stowly, ui, "push"), "nothing new");
  EXPECT_EQ(run("git --git-dir='" + bare + "' rev-parse refs/heads/" + here).output,
            run(git + "rev-parse refs/heads/" + here).output);

  // Another machine's branch on the remote comes in under refs/hosts.
  history::Store alpha(home / "alpha.git", "refs/heads/alpha", "/home/alice");
  ASSERT_TRUE(alpha.record("/home/alice/.vimrc", "one\n", Event::added, 100));
  ASSERT_TRUE(alpha.record("/home/alice/.vimrc", "two\n", Event::after_edit, 200));
  ASSERT_TRUE(history::remote::run_git(
      history::remote::push_arguments(alpha.path(), bare, alpha.branch())));
  EXPECT_EQ(said(stowly, ui, "pull"), "pulled 2 versions from 1 machine");
  EXPECT_EQ(said(stowly, ui, "pull"), "nothing new");
  EXPECT_EQ(run(git + "rev-parse refs/hosts/alpha").output,
            run("git --git-dir='" + alpha.path() + "' rev-parse refs/heads/alpha").output);
  EXPECT_EQ(ui.terminal_handed_over, 4);
}

// Pushing to one remote, then to another, then back to the first: each remembers what it was
// last sent, so nothing is counted twice and nothing is asked again.
TEST_F(RemoteFlow, EachRemoteRemembersItsOwnLastPush) {
  if (run("git --version").status != 0) GTEST_SKIP() << "git is not installed";
  app::Stowly stowly = make();
  FakeUi ui;
  edit(stowly, ui, "mine, edited\n");
  const std::string first = home / "first.git";
  const std::string second = home / "second.git";
  const auto tip = [&] {
    return run("git --git-dir='" + store + "' rev-parse refs/heads/" + here).output.substr(0, 40);
  };
  for (const std::string& bare : {first, second}) {
    ASSERT_EQ(run("git init -q --bare '" + bare + "'").status, 0);
    EXPECT_EQ(said(stowly, ui, "remote " + bare), "history remote: " + bare);
    ui.answers = {true};
    EXPECT_EQ(said(stowly, ui, "push"), "pushed 2 versions to " + bare);
  }
  EXPECT_EQ(said(stowly, ui, "remote " + first), "history remote: " + first);
  EXPECT_EQ(said(stowly, ui, "push"), "nothing new");
  const std::string pushed = tip();
  edit(stowly, ui, "mine, edited again\n");
  EXPECT_EQ(said(stowly, ui, "push"), "pushed 1 version to " + first);
  EXPECT_EQ(history::remote::last_pushed(store, first), tip());
  EXPECT_EQ(history::remote::last_pushed(store, second), pushed);
  // The same repository spelled another way is the same remote.
  EXPECT_EQ(said(stowly, ui, "remote " + first + "/."), "history remote: " + first + "/.");
  EXPECT_EQ(said(stowly, ui, "push"), "nothing new");
  EXPECT_EQ(ui.questions.size(), 2u);
}

// Commits made by plain git over this machine's branch: one of the file whose tree lacks it,
// then one whose time libgit2 cannot parse. The first is listed and cannot be read, the
// second cannot be listed: the history screen says both and stays open.
TEST_F(RemoteFlow, AVersionThatCannotBeReadKeepsTheHistoryOpen) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  app::Stowly stowly = make();
  FakeUi ui;
  edit(stowly, ui, "mine, edited\n");
  const std::string git = "git --git-dir='" + store + "' ";
  const std::string branch = "refs/heads/" + here;
  const Ran made =
      run("empty=$(" + git + "mktree < /dev/null) && lacking=$(" + git + "log -1 --format=%B " +
          branch + " | " + git + "commit-tree $empty -p " + branch + ") && bad=$(printf 'tree " +
          "%s\\nparent %s\\nauthor a <a@b> soon +0000\\ncommitter a <a@b> soon +0000\\n\\n" +
          "after edit %s\\n' $empty $lacking '" + file + "' | " + git +
          "hash-object -t commit --literally -w --stdin) && " + git + "update-ref " + branch +
          " $lacking && " + git + "update-ref --create-reflog " + branch + " $bad");
  ASSERT_EQ(made.status, 0) << made.output;

  using Action = dialogs::HistoryScreen::Action;
  ui.history_actions = {
      {0, Action::diff_with_now}, {0, Action::diff_with_previous}, {1, Action::back}};
  ui.command("log");
  press_all(stowly, ui);
  ASSERT_EQ(ui.histories_shown.size(), 3u);
  EXPECT_NE(ui.histories_shown[0][0].text.find("  some versions are unreadable: "),
            std::string::npos)
      << ui.histories_shown[0][0].text;
  for (const view::Frame& frame : {ui.histories_shown[1], ui.histories_shown[2]}) {
    EXPECT_EQ(frame.back().text.rfind(" history unreadable: ", 0), 0u) << frame.back().text;
  }
  EXPECT_TRUE(ui.diffs_shown.empty());
  EXPECT_EQ(message(stowly), "");
}

// Another machine of this one's host name pushed first: this machine's first push is refused
// there, so its branch takes the first free name after it, is pushed under it and kept so,
// and the user is told; each machine then pulls the other's versions.
TEST_F(RemoteFlow, TwoMachinesOfOneHostNameGetTwoBranches) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  const std::string bare = home / "shared.git";
  ASSERT_EQ(run("git init -q --bare '" + bare + "'").status, 0);
  history::Store namesake(home / "namesake.git", "refs/heads/" + here, "/home/alice");
  ASSERT_TRUE(namesake.record("/home/alice/.vimrc", "theirs\n", Event::added, 100));
  ASSERT_TRUE(history::remote::run_git(
      history::remote::push_arguments(namesake.path(), bare, namesake.branch())));
  // A name taken by a machine seen before is passed over.
  history::Store seen(store, "refs/hosts/" + here + "-2", "/home/bob");
  ASSERT_TRUE(seen.record("/home/bob/.vimrc", "bob's\n", Event::added, 100));

  app::Stowly stowly = make();
  FakeUi ui;
  edit(stowly, ui, "mine, edited\n");
  EXPECT_EQ(said(stowly, ui, "remote " + bare), "history remote: " + bare);
  ui.answers = {true};
  EXPECT_EQ(said(stowly, ui, "push"), "pushed 2 versions to " + bare + " as " + here +
                                          "-3: another machine named " + here +
                                          " already pushes there");
  EXPECT_EQ(history::Store(store).branch(), "refs/heads/" + here + "-3");
  const std::string mine =
      run("git --git-dir='" + store + "' rev-parse refs/heads/" + here + "-3").output;
  EXPECT_EQ(run("git --git-dir='" + bare + "' rev-parse refs/heads/" + here + "-3").output, mine);
  EXPECT_EQ(run("git --git-dir='" + bare + "' rev-parse refs/heads/" + here).output,
            run("git --git-dir='" + namesake.path() + "' rev-parse refs/heads/" + here).output);
  EXPECT_EQ(said(stowly, ui, "push"), "nothing new");
  // The machine seen before under the second name never pushed to this remote.
  EXPECT_EQ(said(stowly, ui, "pull"), "pulled 1 version from 1 machine; " + here +
                                          "-2 is no longer on the remote; its versions stay here");
  EXPECT_EQ(history::Store(store).versions(file)->size(), 2u);
  EXPECT_EQ(ui.questions.size(), 1u);
}

// A remote made messy and hostile with plain git: a machine's blob beyond what can be shown,
// a branch rewritten, a nested name and then the plain one, a branch gone.
TEST_F(RemoteFlow, AHostileRemoteIsPulledWithoutCostOrLoss) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  app::Stowly stowly = make();
  FakeUi ui;
  edit(stowly, ui, "mine, edited\n");
  const std::string bare = home / "shared.git";
  ASSERT_EQ(run("git init -q --bare '" + bare + "'").status, 0);
  EXPECT_EQ(said(stowly, ui, "remote " + bare), "history remote: " + bare);
  const std::string remote = "git --git-dir='" + bare + "' ";
  const std::string git = "git --git-dir='" + store + "' ";
  // A commit on the remote's branch `name` whose tree holds `bytes` zeros, made by plain git.
  const auto plant = [&](const std::string& name, std::uint64_t bytes) {
    const Ran made = run("blob=$(head -c " + std::to_string(bytes) + " /dev/zero | " + remote +
                         "hash-object -w --stdin) && tree=$(printf '100644 blob %s\\tzeros\\n' "
                         "$blob | " +
                         remote + "mktree) && " + remote + "update-ref refs/heads/" + name + " $(" +
                         remote + "commit-tree $tree -m 'added /zeros')");
    ASSERT_EQ(made.status, 0) << made.output;
  };
  const auto push_alpha = [&](const std::string& content, bool force) {
    history::Store alpha(home / ("alpha-" + content + ".git"), "refs/heads/alpha", "/home/alice");
    ASSERT_TRUE(alpha.record("/home/alice/.vimrc", content + "\n", Event::added, 100));
    ASSERT_EQ(run("git --git-dir='" + alpha.path() + "' push -q " + (force ? "-f " : "") + "'" +
                  bare + "' refs/heads/alpha")
                  .status,
              0);
  };
  const auto objects = [&] { return run("du -sb '" + store + "/objects' | cut -f1").output; };

  push_alpha("one", false);
  plant("gamma", history::MAX_CONTENT + (1 << 20));
  const std::string size_before = objects();
  EXPECT_EQ(said(stowly, ui, "pull"),
            "pulled 1 version from 1 machine; gamma sent an object of 65.0MB, beyond 64.0MB: "
            "not pulled");
  EXPECT_EQ(run(git + "rev-parse -q --verify refs/hosts/gamma").status, 1);
  EXPECT_NE(run(git + "rev-parse -q --verify refs/hosts/alpha").status, 1);
  EXPECT_EQ(run(git + "cat-file -e " + run(remote + "rev-parse gamma").output.substr(0, 40)).status,
            1);
  EXPECT_FALSE(common::exists(store + "/stowly-incoming"));
  // Only the machine that sent nothing too large came: the store grew by its pack alone.
  ASSERT_EQ(run("ls '" + store + "/objects/pack/' | grep -c keep").output, "1\n");
  // What stays refused says so each time, and costs the store nothing more.
  const std::string size_after = objects();
  EXPECT_EQ(said(stowly, ui, "pull"), "gamma sent an object of 65.0MB, beyond 64.0MB: not pulled");
  EXPECT_EQ(objects(), size_after);
  EXPECT_LT(std::stoull(size_after) - std::stoull(size_before), std::uint64_t{1} << 20);
  ASSERT_EQ(run(remote + "update-ref -d refs/heads/gamma").status, 0);

  const std::string first = run(git + "rev-parse refs/hosts/alpha").output;
  push_alpha("rewritten", true);
  EXPECT_EQ(said(stowly, ui, "pull"),
            "pulled 1 version from 1 machine; alpha's history on the remote was rewritten; the "
            "earlier one is kept");
  EXPECT_EQ(run(git + "for-each-ref --format='%(objectname)' refs/hosts-replaced/alpha/").output,
            first);
  EXPECT_EQ(said(stowly, ui, "pull"), "nothing new");
  // One version more on the remote, then the branch moved back: nothing new comes with it.
  ASSERT_EQ(run(remote + "update-ref refs/heads/alpha $(" + remote + "log -1 --format=%B alpha | " +
                remote + "commit-tree alpha^{tree} -p alpha)")
                .status,
            0);
  EXPECT_EQ(said(stowly, ui, "pull"), "pulled 1 version from 1 machine");
  ASSERT_EQ(run(remote + "update-ref refs/heads/alpha alpha~1").status, 0);
  EXPECT_EQ(said(stowly, ui, "pull"),
            "alpha's history on the remote was rewritten; the earlier one is kept");

  // A nested name is no machine's: not fetched, and in the way of nothing later.
  plant("a/b", 10);
  EXPECT_EQ(said(stowly, ui, "pull"), "nothing new");
  EXPECT_EQ(run(git + "for-each-ref refs/hosts/a/").output, "");
  ASSERT_EQ(run(remote + "update-ref -d refs/heads/a/b").status, 0);
  plant("a", 10);
  // As an older pull left it: the nested name here, moved aside when "a" comes.
  ASSERT_EQ(run(git + "update-ref refs/hosts/a/b refs/hosts/alpha").status, 0);
  EXPECT_EQ(said(stowly, ui, "pull"), "nothing new");  // its commit is not a version
  EXPECT_EQ(run(git + "rev-parse refs/hosts/a").output, run(remote + "rev-parse a").output);
  EXPECT_EQ(run(git + "for-each-ref --format='%(objectname)' refs/hosts-replaced/a/b/").output,
            run(git + "rev-parse refs/hosts/alpha").output);

  // A machine gone from the remote stays here, said once at the pull and then by the history
  // screen.
  ASSERT_EQ(run(remote + "update-ref -d refs/heads/alpha").status, 0);
  EXPECT_EQ(said(stowly, ui, "pull"),
            "nothing new; alpha is no longer on the remote; its versions stay here");
  EXPECT_EQ(said(stowly, ui, "pull"), "nothing new");
  EXPECT_EQ(run(git + "rev-parse refs/hosts/alpha").status, 0);
  history::Store kept(store);
  auto listing = history::versions_everywhere(kept, file, home.path());
  ASSERT_TRUE(listing) << listing.message();
  EXPECT_EQ(listing->hosts, (std::vector<std::string>{here, "alpha"}));
  EXPECT_EQ(listing->gone, std::set<std::string>{"alpha"});
  EXPECT_EQ(run(git + "fsck --strict").status, 0);
}

}  // namespace
