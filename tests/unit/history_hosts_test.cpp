/*
 * Checks how histories from several machines share one store and travel through a common git
 * repository. A machine's own versions live on its branch under refs/heads, and those of others
 * under refs/hosts, named by host. The first tests cover the pure parts: matching a file between
 * homes, host names, message trailers and git's error output. The fixture then records versions on
 * such branches and lists them together, first with well-formed branches, then with misleading or
 * damaged ones, and at last with real pushes and pulls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../needs.h"
#include "common/files.h"
#include "history/hosts.h"
#include "history/message.h"
#include "history/remote.h"
#include "history/store.h"
#include "test_support.h"

namespace {

using history::Event;
using history::Store;
using history::Summary;
using test_support::Ran;
using test_support::run;
using test_support::TempFolder;

// Two paths match when each lies in its own home and the rest is equal: "/home/alice/.vimrc" and
// "/home/bob/.vimrc" both leave ".vimrc". If neither is in its home, the absolute paths must be
// equal. With one inside and one outside there is no match, even for identical text, as in the
// case with carol's home. A trailing slash on the home makes no difference.
TEST(HistoryHosts, TheSameFileIsTheSamePlaceInTheHomeElseTheSameAbsolutePath) {
  const struct {
    const char* recorded;
    const char* recorded_home;  // "" for a version kept before homes were recorded
    const char* file;
    const char* home;
    bool same;
  } cases[] = {
      {"/home/alice/.vimrc", "/home/alice", "/home/bob/.vimrc", "/home/bob", true},
      {"/home/alice/.vimrc", "/home/alice/", "/home/bob/.vimrc", "/home/bob", true},
      {"/home/alice/.config/x", "/home/alice", "/home/bob/.config/x", "/home/bob", true},
      {"/home/alice/.vimrc", "/home/alice", "/home/bob/.bashrc", "/home/bob", false},
      {"/home/alice/.vimrc", "/home/alice", "/home/alice/.vimrc", "/home/carol", false},
      {"/home/alice/.vimrc", "", "/home/bob/.vimrc", "/home/bob", false},
      {"/home/bob/.vimrc", "", "/home/bob/.vimrc", "/home/bob", true},
      {"/etc/hosts", "/home/alice", "/etc/hosts", "/home/bob", true},
      {"/etc/hosts", "/home/alice", "/etc/hostname", "/home/bob", false},
      // A name that only starts like the home is outside it.
      {"/home/alice2/.vimrc", "/home/alice", "/home/alice2/.vimrc", "/home/bob", true},
      {"/home/alice2/.vimrc", "/home/alice", "/home/bob2/.vimrc", "/home/bob", false},
      // A home of "/" holds nothing, or every path would be "in the home".
      {"/root/.vimrc", "/", "/home/bob/root/.vimrc", "/home/bob", false},
      {"/root/.vimrc", "/", "/root/.vimrc", "/root", true},
  };
  for (const auto& c : cases) {
    // The comparison needs only the path and home of a recorded version, so the rest of the
    // summary keeps its defaults.
    Summary recorded;
    recorded.path = c.recorded;
    recorded.home = c.recorded_home;
    EXPECT_EQ(history::same_file(recorded, c.file, c.home), c.same)
        << c.recorded << " (home " << c.recorded_home << ") against " << c.file << " (home "
        << c.home << ")";
  }
}

// The name becomes the last part of a reference under refs/hosts, so it must be one component that
// git accepts there. Bytes outside ASCII are allowed.
TEST(HistoryHosts, OnlySingleComponentHostNamesAreRead) {
  // Any host name its own machine can make a branch of is shown on the others.
  for (const char* good : {"alpha", "web-01", "db_2", "host.example.org", "A9", "caf\xc3\xa9"}) {
    EXPECT_TRUE(history::valid_host_name(good)) << good;
  }
  // A slash would add a level, a leading "-" could pass for an option, and "..", "~", "^", ":" and
  // ".lock" clash with git's own syntax for references and revisions.
  for (const char* bad : {"", "a/b", "-x", ".x", "a..b", "x.lock", "sp ace", "t\tab", "a:b", "a~1",
                          "HEAD^", "HEAD", "x."}) {
    EXPECT_FALSE(history::valid_host_name(bad)) << bad;
  }
}

// Writes a summary as a commit message and reads it back. Each trailer takes one line, so a home
// with a backslash and a newline has to be escaped on the way out and restored on the way in.
TEST(HistoryHosts, HomeAndSourceHostTrailersReadBackAndOldMessagesHaveNeither) {
  Summary summary;
  summary.event = Event::restored;
  summary.path = "/home/bob/.vimrc";
  summary.size = 22;
  // This home holds a real backslash and a real newline, which the message shows as two
  // backslashes and as a backslash with "n".
  summary.home = "/home/b\\o\nb";
  summary.from = "alpha";
  const std::string message = history::compose_message(summary);
  EXPECT_EQ(message,
            "restored /home/bob/.vimrc\n\nSize: 22\nLines: +0 -0\nHome: /home/b\\\\o\\nb\n"
            "From: alpha\n");
  const auto parsed = history::parse_message(message);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->home, summary.home);
  EXPECT_EQ(parsed->from, "alpha");

  // A message without Home and From still parses, with both fields empty; same_file then falls
  // back to the absolute path.
  const auto old = history::parse_message("after edit /x\n\nSize: 7\nLines: +1 -0\n");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->home, "");
  EXPECT_EQ(old->from, "");
  // This message is refused as a whole, not returned as a partly filled summary.
  EXPECT_FALSE(history::parse_message("added /x\n\nSize: 1\nHome: /bad\\escape\n").has_value());
}

// Picks one line of git's output to show the user. The general "Could not read from remote
// repository" is passed over for the line that gives the cause, and a "[rejected]" line wins over
// the "error:" summary after it. Progress text is skipped, runs of spaces shrink to one, and empty
// output still gives a message.
TEST(HistoryRemote, TheErrorLineIsTheRefusalElseTheLineThatNamesTheCause) {
  const struct {
    const char* errors;
    const char* line;
  } cases[] = {
      {"fatal: '/tmp/none.git' does not appear to be a git repository\n"
       "fatal: Could not read from remote repository.\n\n"
       "Please make sure you have the correct access rights\nand the repository exists.\n",
       "fatal: '/tmp/none.git' does not appear to be a git repository"},
      {"ssh: Could not resolve hostname nowhere: Name or service not known\n"
       "fatal: Could not read from remote repository.\n\n"
       "Please make sure you have the correct access rights\nand the repository exists.\n",
       "ssh: Could not resolve hostname nowhere: Name or service not known"},
      {"fatal: detected dubious ownership in repository at '/srv/r.git'\n"
       "To add an exception for this directory, call:\n\n"
       "\tgit config --global --add safe.directory /srv/r.git\n"
       "fatal: Could not read from remote repository.\n",
       "fatal: detected dubious ownership in repository at '/srv/r.git'"},
      {"Receiving objects: 100% (3/3), done.\nfatal: the remote end hung up unexpectedly\n",
       "fatal: the remote end hung up unexpectedly"},
      {"To /tmp/r.git\n ! [rejected]        beta -> beta (fetch first)\n"
       "error: failed to push some refs to '/tmp/r.git'\n"
       "hint: Updates were rejected because the remote contains work that you do\n"
       "hint: not have locally.\n",
       "! [rejected] beta -> beta (fetch first)"},
      {"Counting objects: 50% (1/2)\rCounting objects: 100% (2/2), done.\n"
       "error: remote unpack failed: unable to create temporary object directory\n",
       "error: remote unpack failed: unable to create temporary object directory"},
      {"ssh: connect to host nowhere port 22: Connection refused\n",
       "ssh: connect to host nowhere port 22: Connection refused"},
      {"", "git said nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history::remote::last_error_line(c.errors), c.line) << c.errors;
  }
}

// Plays several machines on one store. The member beta is the machine at hand, and the others are
// written straight to their refs/hosts branches, which is where a pull would put them.
class HistoryAcrossHosts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.ok()); }

  // A version recorded by the machine whose branch is `branch`, with its user's `home`.
  std::string record(const std::string& branch, const std::string& home, const std::string& file,
                     const std::string& content, std::time_t when) {
    // Opens the same store on disk under another branch and home, so beta sees the new version
    // without any transfer.
    Store machine(store_path, branch, home);
    const auto recorded = machine.record(file, content, Event::after_edit, when);
    EXPECT_TRUE(recorded) << recorded.message();
    // Read back through beta, this is the ID of the commit just made, which tests use to identify
    // the version later.
    return tip(branch);
  }
  // The ID of the commit a reference names, or an empty string if the reference is absent or can't
  // be read. Tests also use the empty result to show that a branch was not created.
  std::string tip(const std::string& ref) {
    const auto references = beta.references(ref);
    return references && references->count(ref) ? references->at(ref) : std::string();
  }
  // Builds a shell command on the store, with the path in single quotes to keep it one word.
  std::string git(const std::string& arguments) const {
    return "git --git-dir='" + store_path + "' " + arguments;
  }

  // Members are built in the order declared: the folder has to exist before the store's path is
  // made from it, and the path before beta opens it. The folder is destroyed last.
  TempFolder folder;
  const std::string store_path = folder / "history.git";
  Store beta{store_path, "refs/heads/beta", "/home/bob"};
};

// Collects one file's versions from all branches and checks which are left out: other files, other
// paths, and branches that can't belong to another host.
TEST_F(HistoryAcrossHosts, EveryMachinesVersionsOfTheSameFileNewestFirst) {
  // The times are out of order between branches, so the expected order can only come from sorting
  // by time.
  record("refs/heads/beta", "/home/bob", "/home/bob/.vimrc", "beta 1\n", 200);
  record("refs/hosts/alpha", "/home/alice", "/home/alice/.vimrc", "alpha 1\n", 100);
  const std::string alpha_newest =
      record("refs/hosts/alpha", "/home/alice", "/home/alice/.vimrc", "alpha 2\n", 300);
  record("refs/hosts/alpha", "/home/alice", "/home/alice/.bashrc", "other file\n", 350);
  // Kept before homes were recorded: matched by its absolute path.
  record("refs/hosts/gamma", "", "/home/bob/.vimrc", "gamma 1\n", 250);
  // With no recorded home, this path is compared as absolute text and does not match bob's file.
  record("refs/hosts/gamma", "", "/home/alice/.vimrc", "gamma's alice\n", 260);
  // Under this machine's own name, from someone else; and a name that is not one host's.
  record("refs/hosts/beta", "/home/bob", "/home/bob/.vimrc", "planted\n", 400);
  record("refs/hosts/x/y", "/home/bob", "/home/bob/.vimrc", "nested\n", 500);

  // Of the eight versions recorded, four are expected. The two latest, at 400 and 500, are on
  // excluded branches and would come first if those were read.
  const auto listing = history::versions_everywhere(beta, "/home/bob/.vimrc", "/home/bob");
  ASSERT_TRUE(listing) << listing.message();
  EXPECT_EQ(listing->unreadable, "");
  // This machine comes first although alpha has the newest version.
  EXPECT_EQ(listing->hosts, (std::vector<std::string>{"beta", "alpha", "gamma"}));
  std::vector<std::pair<std::string, std::int64_t>> seen;
  for (const history::Version& version : listing->versions) {
    seen.emplace_back(version.host, version.time);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                      {"alpha", 300}, {"gamma", 250}, {"beta", 200}, {"alpha", 100}}));

  const history::Version& newest = listing->versions.front();
  EXPECT_EQ(newest.commit, alpha_newest);
  EXPECT_EQ(newest.path, "/home/alice/.vimrc");
  // The content is read by the path the other machine recorded, since alpha's commit holds the
  // file under alice's home, not bob's.
  EXPECT_EQ(*beta.read(newest.commit, newest.path), "alpha 2\n");
  // This form needs the commit alone and finds the path in what was recorded with it.
  EXPECT_EQ(*beta.read_recorded(newest.commit), "alpha 2\n");
  // This machine's own list is as it was: its versions only.
  EXPECT_EQ(beta.versions("/home/bob/.vimrc")->size(), 1u);
}

// Another machine's branch made with plain git to mislead: a version whose trailers tell
// another size, dated past year 9999, and a symlink where the file should be.
TEST_F(HistoryAcrossHosts, AFetchedBranchIsReadFromItsObjectsNotItsWord) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  record("refs/heads/beta", "/home/bob", "/home/bob/.vimrc", "beta 1\n", 200);
  const std::string alpha_tip =
      record("refs/hosts/alpha", "/home/alice", "/home/alice/.vimrc", "alpha 1\n", 100);
  // A commit on `parent` with alpha's message, whose tree holds `entry` ("MODE blob ID") at
  // ~/.vimrc, at the time `when`.
  const auto commit = [&](const std::string& parent, const std::string& entry,
                          const std::string& when) {
    const std::string g = git("");
    // The sed step drops the commit's headers up to the first blank line and leaves the message.
    // The trees are built from the inside out: .vimrc, then alice, then home. The last step writes
    // the commit object from plain text, which allows any time to be set.
    const Ran made = run("msg=$(" + g + "cat-file commit " + alpha_tip +
                         " | sed '1,/^$/d') && t=$(printf '" + entry + "\\t.vimrc\\n' | " + g +
                         "mktree) && t=$(printf '040000 tree %s\\talice\\n' $t | " + g +
                         "mktree) && t=$(printf '040000 tree %s\\thome\\n' $t | " + g +
                         "mktree) && printf 'tree %s\\nparent %s\\nauthor a <a> " + when +
                         " +0000\\ncommitter a <a> " + when + " +0000\\n\\n%s\\n' $t " + parent +
                         " \"$msg\" | " + g + "hash-object -t commit -w --stdin --literally");
    EXPECT_EQ(made.status, 0) << made.output;
    // The output ends with a newline, and the first 40 characters are the object's ID.
    return made.output.substr(0, 40);
  };
  // A file of 1000 bytes, while the borrowed message gives the size of "alpha 1\n", which is 8.
  const std::string large =
      run("head -c 1000 /dev/zero | tr '\\0' a | " + git("hash-object -w --stdin"))
          .output.substr(0, 40);
  // Git stores a symlink as a blob holding the path it points to. It is the mode 120000 in the
  // tree that makes this one a link.
  const std::string target =
      run("printf /etc/shadow | " + git("hash-object -w --stdin")).output.substr(0, 40);
  // Alpha's branch now runs from the real version to the one with the wrong size and then to the
  // link, so both made commits are met on the way back to the real one.
  const std::string lying = commit(alpha_tip, "100644 blob " + large, "300000000000");
  const std::string linked = commit(lying, "120000 blob " + target, "400");
  ASSERT_EQ(run(git("update-ref refs/hosts/alpha " + linked)).status, 0);

  const auto listing = history::versions_everywhere(beta, "/home/bob/.vimrc", "/home/bob");
  ASSERT_TRUE(listing) << listing.message();
  std::vector<std::pair<std::string, std::int64_t>> seen;
  for (const history::Version& version : listing->versions) {
    seen.emplace_back(version.commit, version.time);
  }
  // The version dated past year 9999 is listed last and not first, so an absurd date can't push
  // itself to the top. The link, dated 400, is not listed at all.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{
                      {tip("refs/heads/beta"), 200}, {alpha_tip, 100}, {lying, 300000000000}}));
  ASSERT_EQ(listing->versions.size(), 3u);
  // The size comes from the blob itself, not from the 8 in the message.
  EXPECT_EQ(listing->versions[2].size, 1000u);
  // The line figures copied along with the message are not taken as a count for this content.
  EXPECT_FALSE(listing->versions[2].counted);
  // The path exists in that commit, but reading it fails because the entry is a link and not a
  // file.
  EXPECT_FALSE(beta.read(linked, "/home/alice/.vimrc"));
}

// One branch that can't be read must not cost the user the rest of the list: it is reported by
// host name next to the versions that were found.
TEST_F(HistoryAcrossHosts, ADamagedFetchedBranchIsNamedAndTheOthersStayReadable) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  record("refs/heads/beta", "/home/bob", "/home/bob/.vimrc", "beta 1\n", 200);
  const std::string alpha_tip =
      record("refs/hosts/alpha", "/home/alice", "/home/alice/.vimrc", "alpha 1\n", 100);
  // A commit not in the store's form on top of alpha's branch: passed over, not a version.
  const auto tree = run(git("rev-parse " + alpha_tip + "^{tree}"));
  // Keeps alpha's tree and adds a message that has neither the event line nor the trailers of a
  // recorded version.
  const auto foreign = run(
      git("commit-tree -p " + alpha_tip + " -m \"Merge branch 'x'\" " + tree.output.substr(0, 40)));
  ASSERT_EQ(foreign.status, 0) << foreign.output;
  ASSERT_EQ(run(git("update-ref refs/hosts/alpha " + foreign.output.substr(0, 40))).status, 0);
  // delta's branch names a commit that is not there.
  test_support::write_file(store_path + "/refs/hosts/delta",
                           "0123456789012345678901234567890123456789\n");

  const auto listing = history::versions_everywhere(beta, "/home/bob/.vimrc", "/home/bob");
  ASSERT_TRUE(listing) << listing.message();
  // The text starts with the host's name, so the user can tell which branch failed.
  EXPECT_EQ(listing->unreadable.rfind("delta: ", 0), 0u) << listing->unreadable;
  ASSERT_EQ(listing->versions.size(), 2u);
  EXPECT_EQ(listing->versions[0].host, "beta");
  EXPECT_EQ(listing->versions[1].host, "alpha");
  // The walk went through the foreign commit to its parent and found the real version there.
  EXPECT_EQ(listing->versions[1].commit, alpha_tip);
}

// Two machines' stores and one bare repository between them, through the user's own git.
TEST_F(HistoryAcrossHosts, GitCarriesBranchesFastForwardOnlyAndNeverIntoOwnBranches) {
  NEEDS(run("git --version").status == 0, "git is not installed");
  namespace remote = history::remote;
  // A bare repository has no working files and stands in for the shared server.
  const std::string bare = folder / "shared.git";
  ASSERT_EQ(run("git init -q --bare '" + bare + "'").status, 0);
  const std::string alpha_store = folder / "alpha.git";
  Store alpha(alpha_store, "refs/heads/alpha", "/home/alice");
  ASSERT_TRUE(alpha.record("/home/alice/.vimrc", "set nu\n", Event::added, 100));
  ASSERT_TRUE(alpha.record("/home/alice/.vimrc", "set nu\nsyntax on\n", Event::after_edit, 200));
  // Only alpha's own branch is pushed, under the same name, so both sides must then give the same
  // commit ID.
  ASSERT_TRUE(remote::run_git(remote::push_arguments(alpha_store, bare, alpha.branch())));
  EXPECT_EQ(run("git --git-dir='" + bare + "' rev-parse refs/heads/alpha").output,
            run("git --git-dir='" + alpha_store + "' rev-parse refs/heads/alpha").output);

  // Someone else puts a branch under beta's name on the remote.
  const std::string planted_store = folder / "planted.git";
  Store planted(planted_store, "refs/heads/beta", "/home/bob");
  ASSERT_TRUE(planted.record("/home/bob/.vimrc", "planted\n", Event::added, 300));
  ASSERT_TRUE(remote::run_git(remote::push_arguments(planted_store, bare, "refs/heads/beta")));

  record("refs/heads/beta", "/home/bob", "/home/bob/.vimrc", "beta's own\n", 150);
  // Kept to show later that the pull left this branch where it was.
  const std::string beta_tip = tip("refs/heads/beta");
  // The function that runs git is passed in, here the real one.
  const auto pulled = remote::pull(beta, bare, remote::run_git);
  ASSERT_TRUE(pulled) << pulled.message();
  // Both versions are alpha's. The remote also holds a branch named beta, but that is this
  // machine's own name, so it is neither counted nor stored, as the two tip checks below show.
  EXPECT_EQ(pulled->versions, 2u);
  EXPECT_EQ(pulled->machines, 1u);
  EXPECT_EQ(tip("refs/heads/beta"), beta_tip);
  EXPECT_EQ(tip("refs/hosts/beta"), "");
  // With an empty starting commit, the whole branch is counted.
  EXPECT_EQ(*remote::versions_since(beta, "refs/hosts/alpha", "alpha", ""), 2u);
  EXPECT_EQ(run(git("rev-parse refs/hosts/alpha")).output,
            run("git --git-dir='" + alpha_store + "' rev-parse refs/heads/alpha").output);
  // Git's own strict check accepts the objects the store wrote as well as the fetched ones.
  EXPECT_EQ(run(git("fsck --strict")).status, 0);

  // beta's own branch on the remote is not one beta's history grew from: refused, not forced.
  const auto refused = remote::run_git(remote::push_arguments(store_path, bare, beta.branch()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("[rejected]"), std::string::npos) << refused.message();

  // An address that looks like an option is only ever an address.
  const std::string mark = folder / "ran";
  const auto option = remote::run_git(
      remote::push_arguments(alpha_store, "--receive-pack=touch " + mark, alpha.branch()));
  ASSERT_FALSE(option);
  // Git quotes the text as the name of a repository it can't find, which shows it was read as an
  // address.
  EXPECT_NE(option.message().find("'--receive-pack=touch"), std::string::npos) << option.message();
  EXPECT_FALSE(common::exists(mark));
  // Transports that run a command or wait on a descriptor are refused, never waited on.
  for (const char* url : {"ext::sh -c touch% /tmp/x", "fd::17"}) {
    // Both addresses are in a form git itself knows, so the refusal has to come from the limits
    // put on transports when git is run.
    const auto refused_transport =
        remote::run_git(remote::push_arguments(alpha_store, url, alpha.branch()));
    ASSERT_FALSE(refused_transport);
    EXPECT_NE(refused_transport.message().find("not allowed"), std::string::npos)
        << refused_transport.message();
  }
}

}  // namespace
