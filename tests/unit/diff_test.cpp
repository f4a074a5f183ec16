#include "safety/diff.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../needs.h"
#include "common/signals.h"
#include "dialogs/diff_screen.h"
#include "test_support.h"

namespace {

using safety::DiffLine;
using Kind = safety::DiffLine::Kind;
using Outcome = safety::Comparison::Outcome;
using Compared = common::Result<safety::Comparison>;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

const std::string MARKER = "\\ No newline at end of file";

// "1\n2\n...\n<last>\n", with the lines numbered in `changed` replaced.
std::string numbered(int last, const std::map<int, std::string>& changed = {}) {
  std::string out;
  for (int i = 1; i <= last; ++i) {
    const auto change = changed.find(i);
    out += (change == changed.end() ? std::to_string(i) : change->second) + "\n";
  }
  return out;
}

struct Case {
  const char* name;
  std::string old_content, new_content;
  std::vector<std::string> lines;  // as displayed
  long added, removed;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a line added",
       "a\nb\nc\n",
       "a\nb\nx\nc\n",
       {"@@ -1,3 +1,4 @@", " a", " b", "+x", " c"},
       1,
       0},
      {"a line removed", "a\nb\nc\n", "a\nc\n", {"@@ -1,3 +1,2 @@", " a", "-b", " c"}, 0, 1},
      {"the first line changed, context only after it",
       numbered(10),
       numbered(10, {{1, "one"}}),
       {"@@ -1,4 +1,4 @@", "-1", "+one", " 2", " 3", " 4"},
       1,
       1},
      {"a line inserted in the middle",
       numbered(12),
       numbered(12, {{6, "6\nnew"}}),
       {"@@ -4,6 +4,7 @@", " 4", " 5", " 6", "+new", " 7", " 8", " 9"},
       1,
       0},
      {"a one-line file changed: counts of 1 are left out",
       "a\n",
       "b\n",
       {"@@ -1 +1 @@", "-a", "+b"},
       1,
       1},
      {"changes six unchanged lines apart share one hunk",
       numbered(20),
       numbered(20, {{5, "five"}, {12, "twelve"}}),
       {"@@ -2,14 +2,14 @@", " 2", " 3", " 4", "-5", "+five", " 6", " 7", " 8", " 9", " 10", " 11",
        "-12", "+twelve", " 13", " 14", " 15"},
       2,
       2},
      {"changes seven unchanged lines apart are two hunks",
       numbered(20),
       numbered(20, {{5, "five"}, {13, "13x"}}),
       {"@@ -2,7 +2,7 @@", " 2", " 3", " 4", "-5", "+five", " 6", " 7", " 8", "@@ -10,7 +10,7 @@",
        " 10", " 11", " 12", "-13", "+13x", " 14", " 15", " 16"},
       2,
       2},
      {"the old side ends without a newline",
       "a\nb",
       "a\nb\n",
       {"@@ -1,2 +1,2 @@", " a", "-b", MARKER, "+b"},
       1,
       1},
      {"the new side ends without a newline",
       "a\nb\n",
       "a\nb",
       {"@@ -1,2 +1,2 @@", " a", "-b", "+b", MARKER},
       1,
       1},
      {"both end without a newline on the same last line",
       "a\nb",
       "x\nb",
       {"@@ -1,2 +1,2 @@", "-a", "+x", " b", MARKER},
       1,
       1},
      {"both end without a newline on different last lines",
       "a\nb",
       "a\nc",
       {"@@ -1,2 +1,2 @@", " a", "-b", MARKER, "+c", MARKER},
       1,
       1},
      {"CRLF lines keep their carriage return",
       "a\r\nb\r\nc\r\n",
       "a\r\nB\r\nc\r\n",
       {"@@ -1,3 +1,3 @@", " a\r", "-b\r", "+B\r", " c\r"},
       1,
       1},
      {"only the line ends changed",
       "a\nb\n",
       "a\r\nb\r\n",
       {"@@ -1,2 +1,2 @@", "-a", "-b", "+a\r", "+b\r"},
       2,
       2},
      {"an empty old side: all added", "", "a\nb\n", {"@@ -0,0 +1,2 @@", "+a", "+b"}, 2, 0},
      {"an empty new side: all removed", "a\nb\n", "", {"@@ -1,2 +0,0 @@", "-a", "-b"}, 0, 2},
      {"an empty old side, one line without a newline",
       "",
       "a",
       {"@@ -0,0 +1 @@", "+a", MARKER},
       1,
       0},
      {"empty lines and a lone newline", "\n", "\n\n", {"@@ -1 +1,2 @@", " ", "+"}, 1, 0},
      {"bytes that are not UTF-8 pass through",
       "\xff\xfe\n",
       "\xff\n",
       {"@@ -1 +1 @@", "-\xff\xfe", "+\xff"},
       1,
       1},
  };
  return table;
}

// The lines as the diff screen lists them.
std::vector<std::string> shown(const safety::Diff& diff) {
  std::vector<std::string> texts;
  for (const view::Line& row : dialogs::diff_rows(diff)) texts.push_back(row.text);
  return texts;
}

// The outcome of a comparison that must not fail.
Outcome outcome_of(const Compared& compared) {
  EXPECT_TRUE(compared) << compared.message();
  return compared ? compared->outcome : Outcome::equal;
}

// No child of ours is left, running or unreaped.
bool no_children_left() {
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Diff, CasesGiveTheUnifiedLines) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Compared result = safety::diff_contents(c.old_content, c.new_content);
    ASSERT_EQ(outcome_of(result), Outcome::differ);
    EXPECT_EQ(shown(result->diff), c.lines);
    EXPECT_EQ(result->diff.added, c.added);
    EXPECT_EQ(result->diff.removed, c.removed);
  }
  EXPECT_TRUE(no_children_left());
}

TEST(Diff, LinesAreDataWithoutPrefixOrNewline) {
  const Compared result = safety::diff_contents("a\r\nb", "a\r\nc");
  ASSERT_EQ(outcome_of(result), Outcome::differ);
  ASSERT_EQ(result->diff.hunks.size(), 1u);
  const safety::Hunk& hunk = result->diff.hunks[0];
  EXPECT_EQ(hunk.old_start, 1);
  EXPECT_EQ(hunk.old_count, 2);
  EXPECT_EQ(hunk.new_start, 1);
  EXPECT_EQ(hunk.new_count, 2);
  const std::vector<DiffLine> expected = {{Kind::context, "a\r"},
                                          {Kind::removed, "b"},
                                          {Kind::no_newline, ""},
                                          {Kind::added, "c"},
                                          {Kind::no_newline, ""}};
  EXPECT_EQ(hunk.lines, expected);
}

// The lines point into contents the Diff keeps: a copy stays whole when the original and the
// caller's strings are gone (AddressSanitizer sees a dangling text).
TEST(Diff, ACopiedDiffOutlivesTheOriginal) {
  safety::Diff copy;
  {
    std::string old_content = numbered(40), new_content = numbered(40, {{20, "twenty"}});
    const Compared result = safety::diff_contents(std::move(old_content), new_content);
    ASSERT_TRUE(result) << result.message();
    copy = result->diff;
    new_content.assign(new_content.size(), '#');
  }
  EXPECT_EQ(shown(copy), (std::vector<std::string>{"@@ -17,7 +17,7 @@", " 17", " 18", " 19", "-20",
                                                   "+twenty", " 21", " 22", " 23"}));
}

TEST(Diff, OutcomesOtherThanADiff) {
  const std::string nul_line = std::string("a\0b\n", 4);
  const std::string text(9000, 'x');
  const struct {
    const char* name;
    std::string old_content, new_content;
    Outcome outcome;
  } table[] = {
      {"equal contents", "a\nb\n", "a\nb\n", Outcome::equal},
      {"both empty", "", "", Outcome::equal},
      {"equal, with a NUL byte", nul_line, nul_line, Outcome::equal},
      {"a NUL byte in the old side", nul_line, "a\n", Outcome::binary},
      {"a NUL byte in the new side", "a\n", "a\n" + nul_line, Outcome::binary},
      {"a NUL byte as the very last byte", "a\n", std::string("a\n\0", 3), Outcome::binary},
      {"a NUL byte within the first 8 KiB", text, text.substr(0, 8191) + '\0' + text,
       Outcome::binary},
  };
  // No diff to run: the answers are found without one.
  safety::DiffEngine engine;
  engine.program = "/nonexistent/diff";
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const Compared result = safety::diff_contents(c.old_content, c.new_content, {}, engine);
    EXPECT_EQ(outcome_of(result), c.outcome);
    if (result) {
      EXPECT_TRUE(result->diff.hunks.empty());
    }
  }
}

// Binary content is told by its first bytes: a NUL further on is text to diff like any other.
TEST(Diff, ANulPastTheFirstBytesIsCompared) {
  const std::string start = std::string(8192, 'x') + "\n";
  const Compared result = safety::diff_contents(start + "a\n", start + std::string("a\0b\n", 4));
  ASSERT_EQ(outcome_of(result), Outcome::differ);
  EXPECT_EQ(shown(result->diff).back(), std::string("+a\0b", 4));
}

TEST(Diff, ContentsOverTheLimitAreNotCompared) {
  safety::DiffEngine engine;
  engine.program = "/nonexistent/diff";  // never reached
  engine.max_content = 10;
  const std::string at_limit(10, 'a'), over(11, 'a');
  for (const auto& [old_content, new_content] :
       {std::pair(over, at_limit), std::pair(at_limit, over), std::pair(over, over)}) {
    const Compared result = safety::diff_contents(old_content, new_content, {}, engine);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.kind(), common::Failure::beyond_limit);
    EXPECT_EQ(result.message(), "diff: a content over 10 bytes");
  }
  EXPECT_EQ(outcome_of(safety::diff_contents(at_limit, at_limit, {}, engine)), Outcome::equal);
  // The limit the program uses, by default.
  engine.max_content = safety::DiffEngine().max_content;
  const Compared large =
      safety::diff_contents(std::string(safety::MAX_COMPARED + 1, 'a'), "a\n", {}, engine);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.kind(), common::Failure::beyond_limit);
  EXPECT_EQ(large.message(), "diff: a content over 64 MiB");
}

// Config-like lines from a few words, so the same line recurs and a line can be matched in
// more than one place.
std::string random_text(std::mt19937& random, int lines) {
  const char* words[] = {"key", "value", "[section]", "", "# note", "path = /usr/lib", "x = 1"};
  std::string out;
  for (int i = 0; i < lines; ++i) out += std::string(words[random() % 7]) + "\n";
  return out;
}

// `text` with a few lines removed, inserted and changed, and now and then its last newline
// dropped or CRLF line ends.
std::string random_edit(std::mt19937& random, const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (int edits = 1 + static_cast<int>(random() % 6); edits > 0; --edits) {
    const std::size_t at = lines.empty() ? 0 : random() % lines.size();
    switch (random() % 3) {
      case 0:
        if (!lines.empty()) lines.erase(lines.begin() + static_cast<long>(at));
        break;
      case 1:
        lines.insert(lines.begin() + static_cast<long>(at),
                     "inserted " + std::to_string(random() % 5));
        break;
      default:
        if (!lines.empty()) lines[at] += " changed";
    }
  }
  const bool crlf = random() % 8 == 0;
  std::string out;
  for (const std::string& line : lines) out += line + (crlf ? "\r\n" : "\n");
  if (!out.empty() && random() % 4 == 0) out.pop_back();
  return out;
}

// GNU diff's own output for the two contents written to files, less its two file lines.
std::vector<std::string> diff_tool_lines(const TempFolder& dir, const std::string& old_content,
                                         const std::string& new_content) {
  write_file(dir / "old", old_content);
  write_file(dir / "new", new_content);
  const std::string command = "diff -u '" + (dir / "old") + "' '" + (dir / "new") + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  ::pclose(pipe);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
  return lines;
}

TEST(Diff, SameLinesAsTheDiffTool) {
  NEEDS(std::system("diff --version >/dev/null 2>&1") == 0, "no diff tool");
  TempFolder dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Compared result = safety::diff_contents(c.old_content, c.new_content);
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(shown(result->diff), diff_tool_lines(dir, c.old_content, c.new_content));
  }
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("random edit " + std::to_string(round));
    const std::string old_content = random_text(random, 5 + static_cast<int>(random() % 120));
    const std::string new_content = random_edit(random, old_content);
    const Compared result = safety::diff_contents(old_content, new_content);
    if (old_content == new_content) continue;
    ASSERT_EQ(outcome_of(result), Outcome::differ);
    EXPECT_EQ(shown(result->diff), diff_tool_lines(dir, old_content, new_content));
  }
}

// Two unrelated texts of about `size` bytes each.
std::pair<std::string, std::string> unrelated(std::size_t size) {
  std::mt19937 random(7);
  std::pair<std::string, std::string> texts;
  for (std::string* text : {&texts.first, &texts.second}) {
    while (text->size() < size) text->append("key_" + std::to_string(random()) + " = value\n");
  }
  return texts;
}

// Contents with no line in common: every line of one side is removed and every line of the
// other added. How long GNU diff takes on them is the benchmark's to show.
TEST(Diff, UnrelatedContentsAreAllRemovedAndAdded) {
  auto [old_content, new_content] = unrelated(1 << 20);
  safety::DiffEngine engine;
  engine.time_limit = std::chrono::hours(1);
  const Compared result = safety::diff_contents(old_content, new_content, {}, engine);
  ASSERT_EQ(outcome_of(result), Outcome::differ);
  EXPECT_EQ(result->diff.removed, std::count(old_content.begin(), old_content.end(), '\n'));
  EXPECT_EQ(result->diff.added, std::count(new_content.begin(), new_content.end(), '\n'));
}

TEST(Diff, AMissingDiffProgramIsAFailureNamingIt) {
  safety::DiffEngine engine;
  engine.program = "/nonexistent/diff";
  const Compared result = safety::diff_contents("a\n", "b\n", {}, engine);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.kind(), common::Failure::not_found);
  EXPECT_EQ(result.message(), "/nonexistent/diff: No such file or directory");
}

// A stand-in for diff that prints `output` and ends with `status`, reading none of its input.
std::string fake_diff(const TempFolder& dir, const std::string& output, int status) {
  const std::string path = dir / "fake-diff";
  write_file(path,
             "#!/bin/sh\ncat <<'END'\n" + output + "END\nexit " + std::to_string(status) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The reader's refusals are tested from strings; here, that they reach the result, and that
// diff's status must agree with its output.
TEST(Diff, OutputAndStatusMustAgree) {
  const std::string files = "--- old\n+++ new\n";
  const struct {
    const char* name;
    std::string output;
    int status;
    std::string message;
  } table[] = {
      {"a hunk cut short", files + "@@ -1,2 +1,2 @@\n-a\n+b\n", 1,
       "diff: output not in the unified form (cut short)"},
      {"a line that is not the content's", files + "@@ -1 +1 @@\n-z\n+b\n", 1,
       "diff: output not in the unified form (line 4)"},
      {"a good diff but trouble reported", files + "@@ -1 +1 @@\n-a\n+b\n", 2,
       "diff: ended with status 2"},
      {"a good diff but no difference reported", files + "@@ -1 +1 @@\n-a\n+b\n", 0,
       "diff: ended with status 0"},
  };
  TempFolder dir;
  // Contents larger than a pipe holds: the stand-in never reads them.
  std::string filler;
  while (filler.size() < (4 << 20)) filler += "x\n";
  const std::string old_content = "a\n" + filler, new_content = "b\n" + filler;
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    safety::DiffEngine engine;
    engine.program = fake_diff(dir, c.output, c.status);
    const Compared result = safety::diff_contents(old_content, new_content, {}, engine);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.kind(), common::Failure::failed);
    EXPECT_EQ(result.message(), c.message);
  }
  safety::DiffEngine engine;
  engine.program = fake_diff(dir, files + "@@ -1 +1 @@\n-a\n+b\n", 1);
  const Compared good = safety::diff_contents(old_content, new_content, {}, engine);
  ASSERT_EQ(outcome_of(good), Outcome::differ);
  EXPECT_EQ(shown(good->diff), (std::vector<std::string>{"@@ -1 +1 @@", "-a", "+b"}));
  EXPECT_TRUE(no_children_left());
}

TEST(Diff, DiffsComplaintIsTheMessage) {
  TempFolder dir;
  const std::string path = dir / "complaining-diff";
  write_file(path, "#!/bin/sh\necho 'diff: memory exhausted' >&2\nexit 2\n");
  ::chmod(path.c_str(), 0755);
  safety::DiffEngine engine;
  engine.program = path;
  const Compared result = safety::diff_contents("a\n", "b\n", {}, engine);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "diff: memory exhausted");
}

// A stand-in for diff that runs `body`, for the tests of the comparison as a long pass.
safety::DiffEngine engine_running(const TempFolder& dir, const std::string& body,
                                  std::chrono::milliseconds time_limit) {
  const std::string path = dir / "slow-diff";
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  safety::DiffEngine engine;
  engine.program = path;
  engine.time_limit = time_limit;
  return engine;
}

const std::string GOOD_OUTPUT = "--- old\n+++ new\n@@ -1 +1 @@\n-a\n+b\n";

// A diff that has not answered by the time limit: the files differ too much to show, and it
// is not left running. The stand-in never answers or reads, so the limit passes while the
// contents are still being written, on any machine.
TEST(Diff, PastTheTimeLimitTheFilesDifferTooMuch) {
  const TempFolder dir;
  auto [old_content, new_content] = unrelated(2 << 20);
  const Compared result =
      safety::diff_contents(old_content, new_content, {},
                            engine_running(dir, "exec sleep 60\n", std::chrono::milliseconds(100)));
  EXPECT_EQ(outcome_of(result), Outcome::too_different);
  if (result) {
    EXPECT_TRUE(result->diff.hunks.empty());
  }
  EXPECT_TRUE(no_children_left());
}

// The stand-in goes on only once the progress has been told three times, so a comparison
// that did not tell it while diff runs would end at the time limit instead.
TEST(Diff, ProgressIsToldWhileDiffRuns) {
  const TempFolder dir;
  const std::string go = dir / "go";
  const safety::DiffEngine engine =
      engine_running(dir,
                     "while [ ! -e '" + go + "' ]; do sleep 0.02; done\ncat <<'END'\n" +
                         GOOD_OUTPUT + "END\nexit 1\n",
                     std::chrono::seconds(30));
  int calls = 0;
  std::uint64_t last_done = 0;
  bool in_order = true;
  const safety::Progress progress = [&](safety::Stage stage, std::uint64_t done,
                                        std::uint64_t total) {
    in_order = in_order && stage == safety::Stage::comparing && done >= last_done &&
               done <= total && total == 4;
    last_done = done;
    if (++calls == 3) write_file(go, "");
    return true;
  };
  const Compared result = safety::diff_contents("a\n", "b\n", progress, engine);
  EXPECT_EQ(outcome_of(result), Outcome::differ);
  EXPECT_GE(calls, 3);
  EXPECT_TRUE(in_order);
}

TEST(Diff, FalseFromTheProgressCancels) {
  const TempFolder dir;
  // A diff that never ends by itself.
  const safety::DiffEngine engine =
      engine_running(dir, "exec sleep 60\n", std::chrono::seconds(60));
  int calls = 0;
  const Compared result = safety::diff_contents(
      "a\n", "b\n", [&](safety::Stage, std::uint64_t, std::uint64_t) { return ++calls < 3; },
      engine);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.kind(), common::Failure::cancelled);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(no_children_left());
}

// Time the program spends in the progress, as when it is stopped there by Ctrl-Z, is not
// diff's: held there past the whole limit, until diff has answered, the answer is the one
// diff gave.
TEST(Diff, TimeInTheProgressIsNotCounted) {
  const TempFolder dir;
  const std::string answered = dir / "answered";
  const safety::DiffEngine engine =
      engine_running(dir, "cat <<'END'\n" + GOOD_OUTPUT + "END\ntouch '" + answered + "'\nexit 1\n",
                     std::chrono::seconds(1));
  int calls = 0;
  const Compared result = safety::diff_contents(
      "a\n", "b\n",
      [&](safety::Stage, std::uint64_t, std::uint64_t) {
        if (++calls > 1) return true;
        const auto held = std::chrono::steady_clock::now();
        while (!std::filesystem::exists(answered) ||
               std::chrono::steady_clock::now() - held <= 2 * engine.time_limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
      },
      engine);
  ASSERT_EQ(outcome_of(result), Outcome::differ);
  EXPECT_EQ(result->diff.added, 1);
}

// A termination signal ends the comparison and leaves no child, whether it arrives while we
// wait for diff or while we are busy elsewhere, with or without a progress to tell. It goes
// through the program's own handler, in a child process of the test since the flag it
// raises stays raised.
TEST(Diff, ATerminationSignalEndsTheComparison) {
  const TempFolder dir;
  const std::string started = dir / "started";
  for (const bool with_progress : {false, true}) {
    SCOPED_TRACE(with_progress ? "with a progress" : "without a progress");
    std::filesystem::remove(started);
    const int code = test_support::in_child([&] {
      common::install_signal_handlers();
      const safety::DiffEngine engine =
          engine_running(dir, "touch '" + started + "'\nexec sleep 60\n", std::chrono::seconds(60));
      // Sent once diff runs, from another thread, so the signal may well land there and
      // break off no wait of ours.
      std::thread sender([&] {
        while (!std::filesystem::exists(started)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(::getpid(), SIGTERM);
      });
      const safety::Progress progress = [](safety::Stage, std::uint64_t, std::uint64_t) {
        return true;
      };
      const Compared result = safety::diff_contents(
          "a\n", "b\n", with_progress ? progress : safety::Progress(), engine);
      sender.join();
      if (result || result.message() != "diff: interrupted") return 1;
      return no_children_left() ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
  }
  // A signal that came before the comparison began ends it at once, with the real diff.
  EXPECT_EQ(test_support::in_child([] {
              common::install_signal_handlers();
              ::kill(::getpid(), SIGTERM);
              const Compared result = safety::diff_contents(numbered(10), numbered(11));
              return !result && result.message() == "diff: interrupted" && no_children_left() ? 0
                                                                                              : 1;
            }),
            0);
}

TEST(Diff, TheFilesSideIsReadWithinTheLimit) {
  const TempFolder dir;
  write_file(dir / "file", "content\n");
  ::mkfifo((dir / "fifo").c_str(), 0644);
  ::mkdir((dir / "folder").c_str(), 0755);
  // Larger than the limit, but with no data to read: the size alone refuses it.
  const std::string large = dir / "large";
  write_file(large, "");
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(safety::MAX_COMPARED) + 1), 0);
  write_file(dir / "at-limit", std::string(1000, 'x'));
  const struct {
    std::string path;
    std::size_t limit;
    std::optional<std::string> content;  // nothing: refused
    common::Failure kind;
    std::string message;
  } table[] = {
      {dir / "file", safety::MAX_COMPARED, "content\n", {}, ""},
      {dir / "gone", safety::MAX_COMPARED, "", {}, ""},
      {dir / "file/below", safety::MAX_COMPARED, "", {}, ""},
      {dir / "at-limit", 1000, std::string(1000, 'x'), {}, ""},
      {dir / "at-limit", 999, std::nullopt, common::Failure::beyond_limit,
       dir / "at-limit" + ": over 999 bytes"},
      {large, safety::MAX_COMPARED, std::nullopt, common::Failure::beyond_limit,
       large + ": over 64 MiB"},
      {dir / "fifo", safety::MAX_COMPARED, std::nullopt, common::Failure::failed,
       dir / "fifo" + ": not a regular file"},
      {dir / "folder", safety::MAX_COMPARED, std::nullopt, common::Failure::failed,
       dir / "folder" + ": not a regular file"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.path);
    const common::Result<std::string> read = safety::read_compared_file(c.path, c.limit);
    if (c.content) {
      ASSERT_TRUE(read) << read.message();
      EXPECT_EQ(*read, *c.content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.kind(), c.kind);
      EXPECT_EQ(read.message(), c.message);
    }
  }
}

}  // namespace
