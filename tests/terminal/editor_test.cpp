// Handing a tracked file to the editor: the call itself, finding the editor, the failure
// prompts, and what the program keeps afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Starts with one group holding `file`, selects the file's row and presses Enter. Backups
// are off: these base names are not unique to the test.
::testing::AssertionResult open_from_list(Session& session, const std::string& file) {
  session.write_config(config_with({{"ungrouped", {file}}}, {}, NO_BACKUPS));
  if (auto started = start_main_screen(session); !started) return started;
  session.send("j");
  if (!session.wait_for_row(5, is_selected_row)) {
    return ::testing::AssertionFailure() << session.screen_text();
  }
  session.send(ENTER);
  return ::testing::AssertionSuccess();
}

// Waits for the main screen with `name` as the previous file.
::testing::AssertionResult back_with_previous(Session& session, const std::string& name) {
  if (session.wait_until([&] {
        return shows_previous(session.row(1), name) &&
               is_plain_footer(session.row(session.rows() - 1));
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no main screen with previous: {" << name << "}\n"
                                       << session.screen_text();
}

std::string last_opened_entry(const std::string& path) {
  return "\"last_opened\": " + json_string(path) + ",";
}

TEST(Editor, EnterRunsTheEditorWithExactlyItselfAndThePath) {
  Session session;
  const std::string file = session.make_file(".config/my app/a b.conf", "x\n");
  ASSERT_TRUE(open_from_list(session, file));
  ASSERT_TRUE(back_with_previous(session, "a b.conf"));

  EXPECT_EQ(session.editor_calls(), (Calls{{session.recording_editor(), file}}));
  EXPECT_NE(session.read_config()->find(last_opened_entry(file)), std::string::npos)
      << *session.read_config();
  // Screen mode is back: the cursor hidden, keys read one by one without echo.
  EXPECT_FALSE(session.cursor_visible());
  EXPECT_FALSE(session.modes().echo());
  EXPECT_TRUE(is_selected_row(session.row(5)));
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

TEST(Editor, WithoutEditorNanoIsFoundOnThePath) {
  Session session;
  const std::string nano = session.make_recording_script("nano");
  session.unset_env("EDITOR");
  const char* path = std::getenv("PATH");
  session.set_env("PATH", session.home() + "/bin:" + (path ? path : "/usr/bin:/bin"));
  const std::string file = session.make_file("plain.conf");
  ASSERT_TRUE(open_from_list(session, file));
  ASSERT_TRUE(back_with_previous(session, "plain.conf"));
  EXPECT_EQ(session.editor_calls(), (Calls{{nano, file}}));
}

TEST(Editor, ANonZeroExitCountsAsANormalOne) {
  Session session;
  session.set_editor(session.make_script("failing", "exit 3\n"));
  const std::string file = session.make_file("failed.conf");
  ASSERT_TRUE(open_from_list(session, file));
  ASSERT_TRUE(back_with_previous(session, "failed.conf"));
  EXPECT_NE(session.read_config()->find(last_opened_entry(file)), std::string::npos);
  EXPECT_TRUE(session.running());
}

TEST(Editor, EscLeavesTheQuestionAfterAFailingEditUpAndEEditsAgainAtTheLine) {
  Session session;
  // By the name of an editor that takes +LINE; each run leaves the script unfinished.
  const std::string log = session.home() + "/calls";
  session.set_editor(session.make_script(
      "vim",
      "echo \"$*\" >> " + log + "\nfor last; do :; done\necho 'if true; then' >> \"$last\"\n"));
  const std::string file = session.make_file(".bashrc", "x=1\n");
  ASSERT_TRUE(open_from_list(session, file));
  const std::string question = ".bashrc fails its check (bash): line ";
  ASSERT_TRUE(session.wait_for_text(question + "3")) << session.screen_text();
  ASSERT_TRUE(session.pass_turns(ESC));
  EXPECT_TRUE(session.contains(question + "3")) << session.screen_text();

  const std::size_t asked = times_written(session, question);
  session.send("e");
  ASSERT_TRUE(session.wait_until([&] { return times_written(session, question) > asked; }))
      << session.screen_text();
  EXPECT_EQ(file_content(log), file + "\n+3 " + file + "\n");
  session.send("k");
  EXPECT_TRUE(wait_for_message(session, "kept .bashrc, which fails its check"));
}

struct PromptCase {
  const char* name;
  const char* editor;  // "@noexec" stands for a file of the session that may not be run
  const char* prompt_start;
  const char* prompt_end;
};
void PrintTo(const PromptCase& value, std::ostream* out) {
  *out << value.name;
}

class EditorPromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(EditorPromptTest, WaitsForEnterOnThePlainTerminal) {
  Session session(24, 120);  // the whole prompt on one row
  const PromptCase& param = GetParam();
  std::string editor = param.editor;
  if (editor == "@noexec") editor = session.make_file("bin/noexec", "#!/bin/sh\nexit 0\n", 0644);
  session.set_editor(editor);
  const std::string file = session.make_file("prompted.conf");
  ASSERT_TRUE(open_from_list(session, file));

  ASSERT_TRUE(session.wait_until([&] {
    for (int n = 0; n < session.rows(); ++n) {
      const std::string row = session.row(n);
      const std::size_t start = row.find(param.prompt_start);
      if (start != std::string::npos && ends_with(row, param.prompt_end)) return true;
    }
    return false;
  })) << session.screen_text();
  // The terminal is in its ordinary line mode while the prompt waits.
  EXPECT_TRUE(session.modes().echo());
  EXPECT_TRUE(session.modes().canonical());
  EXPECT_TRUE(session.running());

  session.send("whatever\r");
  ASSERT_TRUE(back_with_previous(session, "prompted.conf"));
  EXPECT_NE(session.read_config()->find(last_opened_entry(file)), std::string::npos);
  EXPECT_TRUE(session.editor_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EditorPromptTest,
    ::testing::Values(
        // The whole value names the program: it is never split at the space.
        PromptCase{"NotFound", "vi -R", "error: editor 'vi -R' not found. press enter...",
                   "error: editor 'vi -R' not found. press enter..."},
        PromptCase{"NotExecutable", "@noexec", "error opening file: ", ". press enter..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Editor, InterruptInTheEditorLeavesTheProgramRunning) {
  Session session;
  session.set_editor(
      session.make_script("waiting", "printf 'editing %s\\n' \"$1\"\nread line\nexit 0\n"));
  const std::string file = session.make_file("waited.conf");
  const Modes before = session.modes();
  ASSERT_TRUE(open_from_list(session, file));
  ASSERT_TRUE(session.wait_for_text("editing " + file)) << session.screen_text();
  EXPECT_TRUE(session.modes().echo());
  EXPECT_TRUE(session.cursor_visible());

  session.send("\x03");  // Ctrl-C: SIGINT to the foreground group, the program included
  ASSERT_TRUE(back_with_previous(session, "waited.conf"));
  EXPECT_TRUE(session.running());
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
  EXPECT_EQ(session.modes(), before);
}

// Both ways of opening config.json: its row in the list, and :l with it as the last file.
// Either way the path handed over belongs to state the reload replaces.
struct ConfigOpening {
  const char* name;
  bool by_last;  // :l, else Enter on its row
};
void PrintTo(const ConfigOpening& value, std::ostream* out) {
  *out << value.name;
}

class EditingConfigTest : public ::testing::TestWithParam<ConfigOpening> {};

TEST_P(EditingConfigTest, KeepsTheEdit) {
  Session session;
  const std::string edited =
      "{\"groups\": {\"edited\": [\"/nowhere/x.conf\"]}, \"sort_mode\": \"size\"}";
  session.set_editor(session.make_script("rewrite", "cat > \"$1\" <<'EOF'\n" + edited + "\nEOF\n"));
  if (GetParam().by_last) {
    session.write_config("{\"last_opened\": " + json_string(session.config_path()) + ", " +
                         NO_BACKUPS + "}");
    ASSERT_TRUE(start_main_screen(session));
    ASSERT_TRUE(session.wait_for_row(1, [](const std::string& row) {
      return shows_previous(row, "config.json");
    })) << session.screen_text();
    ASSERT_TRUE(type_command(session, "l"));
  } else {
    ASSERT_TRUE(open_from_list(session, session.config_path()));
  }

  ASSERT_TRUE(session.wait_for_row(4, [](const std::string& row) {
    return row.find("edited/ (1 files)") != std::string::npos;
  })) << session.screen_text();
  ASSERT_TRUE(back_with_previous(session, "config.json"));
  EXPECT_TRUE(session.contains("sort: size (asc)"));
  const std::string saved = *session.read_config();
  EXPECT_NE(saved.find("\"edited\": [\n      \"/nowhere/x.conf\"\n    ]"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("\"sort_mode\": \"size\""), std::string::npos) << saved;
  EXPECT_NE(saved.find(last_opened_entry(session.config_path())), std::string::npos) << saved;
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Ways, EditingConfigTest,
                         ::testing::Values(ConfigOpening{"FromTheList", false},
                                           ConfigOpening{"ByL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Editor, LReopensTheLastFileWhileItExists) {
  Session session;
  const std::string file = session.make_file("elsewhere/last.conf");
  session.write_config("{\"last_opened\": " + json_string(file) + ", " + NO_BACKUPS + "}");
  ASSERT_TRUE(start_main_screen(session));
  ASSERT_TRUE(session.wait_for_row(1, [](const std::string& row) {
    return shows_previous(row, "last.conf");
  })) << session.screen_text();

  ASSERT_TRUE(type_command(session, "l"));
  ASSERT_TRUE(session.wait_until([&] { return !session.editor_calls().empty(); }));
  ASSERT_TRUE(back_with_previous(session, "last.conf"));
  EXPECT_EQ(session.editor_calls(), (Calls{{session.recording_editor(), file}}));

  // Gone from the disk, the last file is not opened again.
  std::filesystem::remove(file);
  ASSERT_TRUE(run_command(session, "l"));
  ASSERT_TRUE(run_command(session, "ag sync"));  // a later command has run, so l has too
  ASSERT_TRUE(session.wait_for_text("sync/ (0 files)"));
  EXPECT_EQ(session.editor_calls().size(), 1u);
}

}  // namespace
}  // namespace term_test
