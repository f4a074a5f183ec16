/*
 * Runs file checkers against samples written to temporary folders: checker_for picks a checker
 * from the path and the settings, run_check runs it on the file, and the tests compare the
 * verdict, message and line number. A table of samples drives one parameterized test, so a new
 * kind of file needs only a new row. The other tests cover paths with no checker, an absent
 * program, checks from the settings, the time limit and the reading of error output.
 */
#include "checks/checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../needs.h"
#include "safety/sudo.h"
#include "test_support.h"

namespace {

using checks::Verdict;
using test_support::TempFolder;

// Keeps only whether the lookup found something; the result itself is dropped.
bool installed(const std::string& program) {
  return static_cast<bool>(safety::find_program(program));
}

// The folders in the name matter as well as its ending, since the checker is chosen from the whole
// path.
struct Kind {
  const char* name;  // where the sample goes, under a fresh folder
  const char* tool;  // the checker's name, which must be installed
  const char* good;
  const char* broken;
  // Counted from 1, and it can lie past the last line of text: the broken bash sample has two
  // lines, but its open "if" is reported at 3, where the input ends.
  long line;  // the line the checker names in the broken sample; 0: none
};

// One good and one broken sample of every kind, each as small as shows the fault.
const Kind KINDS[] = {
    {"etc/sudoers.d/web", "visudo", "root ALL=(ALL) ALL\n", "root ALL=(ALL) ALL\nfoo bar baz =\n",
     2},
    {"etc/fstab", "findmnt", "proc /proc proc defaults 0 0\n",
     "proc /proc proc defaults 0 0\nbroken\n", 2},
    {"home/.ssh/config", "ssh", "Host a\n  Port 22\n", "Host a\n  Port 22\n  Bogus yes\n", 3},
    {"etc/ssh/sshd_config", "sshd", "Port 22\n", "Port 22\nBogus yes\n", 2},
    {"home/.bashrc", "bash", "x=1\nif true; then echo; fi\n", "x=1\nif true; then\n", 3},
    {"home/.zshrc", "zsh", "x=1\n", "x=1\nif true; then\n", 3},
    {"home/.gitconfig", "git", "[user]\n\tname = A\n", "[user]\n\tname = A\n[broken\n", 3},
    {"home/.tmux.conf", "tmux", "set -g mouse on\n", "set -g mouse on\nno-such-command\n", 2},
    {"home/a.json", "json", "{\"a\": 1}\n", "{\"a\": 1,\n}\n", 2},
    {"home/a.toml", "toml", "a = 1\n", "a = 1\nb = \n", 2},
    {"home/a.yaml", "yaml", "a: 1\n", "a: 1\n b: [\n", 2},
    {"home/fonts.conf", "xmllint", "<fontconfig/>\n", "<fontconfig>\n<dir>\n</fontconfig>\n", 3},
    {"home/a.service", "systemd-analyze", "[Unit]\nDescription=a\n[Service]\nExecStart=/bin/true\n",
     "[Unit]\nDescription=a\n[Service]\nExecStart=/bin/true\nType=nonsense\n", 5},
};

class EveryKind : public testing::TestWithParam<Kind> {};

// Both samples go to the same path in turn, so the checker is chosen once and the second write
// replaces the first.
TEST_P(EveryKind, PassesTheGoodSampleAndNamesTheLineOfTheBrokenOne) {
  const Kind& kind = GetParam();
  // These three names are not looked up as programs, so their rows do not depend on what is
  // installed.
  const bool in_process = std::string(kind.tool) == "json" || std::string(kind.tool) == "toml" ||
                          std::string(kind.tool) == "yaml";
  NEEDS(in_process || installed(kind.tool), std::string(kind.tool) + " is not installed");
  TempFolder folder;
  const std::string path = folder.file(kind.name);
  const std::optional<checks::Checker> checker = checks::checker_for(path, {});
  // Stops here when no checker was found, because the lines below dereference it.
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->name, kind.tool);

  test_support::write_file(path, kind.good);
  const checks::Outcome good = checks::run_check(*checker, path);
  EXPECT_EQ(good.verdict, Verdict::pass) << good.said;

  test_support::write_file(path, kind.broken);
  const checks::Outcome broken = checks::run_check(*checker, path);
  EXPECT_EQ(broken.verdict, Verdict::fail);
  EXPECT_EQ(broken.line, kind.line) << broken.said;
  if (kind.line > 0) {
    EXPECT_TRUE(broken.said.starts_with("line " + std::to_string(kind.line) + ": ")) << broken.said;
  }
  // Never the temporary path: the user reads the name of the file.
  EXPECT_EQ(broken.said.find(folder.path()), std::string::npos) << broken.said;
}

INSTANTIATE_TEST_SUITE_P(Checks, EveryKind, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<Kind>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "systemd-analyze" becomes "systemdanalyze". They must also be unique,
                           // so two rows cannot share a tool.
                           std::string name = info.param.tool;
                           std::erase(name, '-');
                           return name;
                         });

// A familiar name or folder is not enough: "config" is checked under .ssh but not under .git, and
// /etc/hosts sits beside the checked /etc/fstab.
TEST(Checks, AFileOfNoKnownKindHasNoCheck) {
  for (const char* path : {"/home/u/notes.txt", "/home/u/.git/config", "/etc/hosts"}) {
    EXPECT_FALSE(checks::checker_for(path, {})) << path;
  }
}

// The checker's name and its program differ here, which shows that the message uses the name.
TEST(Checks, AMissingCheckerIsSkippedWithItsName) {
  const checks::Outcome outcome =
      checks::run_check({"visudo", {"stowly-no-such-checker", "{}"}}, "/etc/hostname");
  EXPECT_EQ(outcome.verdict, Verdict::skipped);
  EXPECT_EQ(outcome.said, "no check: visudo is not installed");
}

// Wraps the array as the "checks" member of a settings object. The text must be valid JSON, since
// the parse result is dereferenced at once.
store::json::Object settings_with(const char* checks_json) {
  const auto parsed = store::json::parse(std::string("{\"checks\": ") + checks_json + "}");
  return parsed->as_object();
}

// The first entry's glob does not fit site.conf, so the search has to go on to the second.
TEST(Checks, TheUsersOwnCheckMatchesItsGlobAndGetsTheFileForItsBraces) {
  TempFolder folder;
  const std::string path = folder.file("conf.d/site.conf");
  const store::json::Object settings = settings_with(
      R"([{"match": "*.ini", "run": ["false"]},
          {"match": "*/conf.d/*.conf", "run": ["grep", "-q", "^ok$", "{}"]}])");
  const std::optional<checks::Checker> checker = checks::checker_for(path, settings);
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->name, "grep");
  // The braces are still unfilled here; the path takes their place when the check runs.
  EXPECT_EQ(checker->run, (std::vector<std::string>{"grep", "-q", "^ok$", "{}"}));
  test_support::write_file(path, "ok\n");
  EXPECT_EQ(checks::run_check(*checker, path).verdict, Verdict::pass);
  test_support::write_file(path, "not ok\n");
  EXPECT_EQ(checks::run_check(*checker, path).verdict, Verdict::fail);
  // Before the table: the user's word on a kind the table knows wins.
  EXPECT_EQ(checks::checker_for("/x/a.json", settings_with(R"([{"match": "*.json",
            "run": ["jq", ".", "{}"]}])"))
                ->name,
            "jq");
}

// A command cut off at the limit counts as failed, not skipped. The message gives whole seconds
// rounded down, so 1500 ms reads as 1 s.
TEST(Checks, ACheckThatHangsIsStoppedAtItsLimit) {
  TempFolder folder;
  const std::string path = folder.file("a.conf");
  const checks::Outcome outcome =
      checks::run_check({"tail", {"tail", "-f", "{}"}}, path, std::chrono::milliseconds(1500));
  EXPECT_EQ(outcome.verdict, Verdict::fail);
  EXPECT_EQ(outcome.said, "tail did not finish within 1 s");
}

TEST(Checks, TheFirstErrorIsTheFirstLineThatNamesALine) {
  struct Case {
    const char* output;
    const char* said;
    long line;
  };
  const Case cases[] = {
      {"/t/f:2:9: syntax error\nfoo\n", "line 2: syntax error", 2},
      {"/t/f: line 3: syntax error: unexpected end of file\n",
       "line 3: syntax error: unexpected end of file", 3},
      {"warning\nfatal: bad config line 4 in file /t/f\n",
       "line 4: fatal: bad config line 4 in file f", 4},
      {"\n  [E] unreachable\n", "[E] unreachable", 0},
      {"", "no reason given", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checks::first_error(c.output, "/t/f"), std::make_pair(std::string(c.said), c.line))
        << c.output;
  }
}

}  // namespace
