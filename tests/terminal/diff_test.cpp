// The command diff: its refusals, the diff screen with its colors and keys, and rolling back
// from it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

// Checks the diff command against real files and backups: each test opens a file in a scripted
// editor, then asks for the diff and reads the answer off the screen. The opening has to come
// first, because the backup made then is what the diff compares the file with. Backups go to /tmp
// under the file's base name, so the tests use names of their own and have the backups removed at
// the end. The two constants are terminal palette indexes.
constexpr int GREEN = 2;
constexpr int RED = 1;

// Puts the home folder's own name into the file name, since a backup's path carries just the base
// name: with a home ending in /abc and the tail "-edit.conf", the backup is
// /tmp/diff-abc-edit.conf.confbak.
std::string unique_base(const Session& session, const std::string& tail) {
  return "diff-" + std::filesystem::path(session.home()).filename().string() + tail;
}

// A tracked file opened once in an editor that rewrites it with `edited`.
::testing::AssertionResult edited_once(Session& session, const std::string& file,
                                       const std::string& edited) {
  const std::string source = session.make_file("edited-content", edited);
  // The path of the prepared content is written into the script now, while "$1" is the path the
  // program passes when it runs the editor.
  session.set_editor(session.make_script("rewrite", "cat '" + source + "' > \"$1\"\n"));
  session.write_config(config_with({{"ungrouped", {file}}}));
  if (auto started = start_main_screen(session); !started) return started;
  session.send("j");
  if (!session.wait_for_row(5, is_selected_row)) {
    return ::testing::AssertionFailure() << session.screen_text();
  }
  session.send(ENTER);
  // Back on the main screen once the opening is saved.
  if (!session.wait_until([&] {
        // The new content can be there while the editor is still running; last_opened in the saved
        // configuration shows that the program has taken over again.
        return file_content(file) == edited &&
               session.read_config()->find("\"last_opened\": " + json_string(file)) !=
                   std::string::npos;
      })) {
    return ::testing::AssertionFailure() << "not edited\n" << session.screen_text();
  }
  return ::testing::AssertionSuccess();
}

TEST(Diff, RefusalsSayWhy) {
  Session session(24, 120);
  const std::string base = unique_base(session, "-same.conf");
  const std::string file = session.make_file(base, "same\n");
  session.remove_at_end("/tmp/" + base + ".confbak");
  const std::string none = session.make_file(unique_base(session, "-none.conf"), "x\n");
  session.write_config(config_with({{"a", {file}}, {"b", {none}}}));
  session.set_editor("true");
  ASSERT_TRUE(start_main_screen(session));

  // The selection starts on the row of group "a", which is not a file.
  ASSERT_TRUE(type_command(session, "diff"));
  ASSERT_TRUE(wait_for_message(session, "select a file first"));
  session.send("x");
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  session.send(ENTER);  // a backup, and the file left as it was
  ASSERT_TRUE(session.wait_for_text("previous: {" + base + "}"));
  ASSERT_TRUE(type_command(session, "  diff "));
  ASSERT_TRUE(wait_for_message(session, "no changes since the backup"));
  session.send("x");
  session.send("jj");
  ASSERT_TRUE(session.wait_for_row(7, is_selected_row));
  ASSERT_TRUE(type_command(session, "diff"));
  ASSERT_TRUE(wait_for_message(session, "no backup found in /tmp"));
  session.send("x");
  ASSERT_TRUE(session.wait_for_no_text("no backup found"));

  // Binary content and a damaged backup.
  ASSERT_EQ(std::system(("printf 'a\\0b' > '" + file + "'").c_str()), 0);
  session.send("kk");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  ASSERT_TRUE(type_command(session, "diff"));
  ASSERT_TRUE(wait_for_message(session, "binary files differ"));
  session.send("x");
  {
    // The inner block closes the stream, and so flushes it, before diff reads the backup.
    std::ofstream damaged("/tmp/" + base + ".confbak", std::ios::binary | std::ios::trunc);
    damaged << "not gzip";
  }
  ASSERT_TRUE(type_command(session, "diff"));
  ASSERT_TRUE(wait_for_message(session, "diff failed: /tmp/" + base + ".confbak: not gzip data"));
}

TEST(Diff, ShowsTheEditInColorsScrollsAndGoesBack) {
  Session session(12, 60);
  const std::string base = unique_base(session, "-edit.conf");
  std::string original;
  for (int i = 1; i <= 20; ++i) original += "line " + std::to_string(i) + "\n";
  std::string edited = original;
  edited.replace(edited.find("line 2\n"), 7, "line two\n");
  edited += "line 21\n";
  const std::string file = session.make_file(base, original);
  session.remove_at_end("/tmp/" + base + ".confbak");
  ASSERT_TRUE(edited_once(session, file, edited));

  ASSERT_TRUE(type_command(session, "diff"));
  ASSERT_TRUE(session.wait_for_row(0, " diff " + file)) << session.screen_text();
  EXPECT_TRUE(session.cell(0, 1).bold);
  // The literal is cut before the digit because a hex escape takes in every hex digit that follows
  // it.
  EXPECT_TRUE(ends_with(session.row(1),
                        " \xE2\x86\x92 now   +2 \xE2\x88\x92"
                        "1"))
      << session.row(1);
  EXPECT_EQ(session.row(3), "@@ -1,5 +1,5 @@");
  EXPECT_EQ(session.row(5), "-line 2");
  EXPECT_EQ(session.cell(5, 0).fg_index, RED);
  EXPECT_EQ(session.row(6), "+line two");
  EXPECT_EQ(session.cell(6, 0).fg_index, GREEN);
  EXPECT_EQ(session.row(11),
            " lines 1\xE2\x80\x93"
            "7 of 12 \xE2\x96\x8C j/k scroll  r roll back  q back");

  session.send("G");
  ASSERT_TRUE(session.wait_for_row(11, [](const std::string& row) {
    return row.rfind(
               " lines 6\xE2\x80\x93"
               "12 of 12",
               0) == 0;
  })) << session.screen_text();
  EXPECT_EQ(session.row(9), "+line 21");
  session.send("q");
  ASSERT_TRUE(session.wait_for_row(session.rows() - 1, is_plain_footer)) << session.screen_text();
  EXPECT_EQ(file_content(file), edited);
}

TEST(Diff, RThenYRollsBack) {
  Session session(24, 100);
  const std::string base = unique_base(session, "-undo.conf");
  const std::string file = session.make_file(base, "keep me\n");
  session.remove_at_end("/tmp/" + base + ".confbak");
  ASSERT_TRUE(edited_once(session, file, "broken\n"));

  ASSERT_TRUE(type_command(session, "diff"));
  ASSERT_TRUE(session.wait_for_text("-keep me")) << session.screen_text();
  // r only brings up the question; the file is put back after y.
  session.send("r");
  ASSERT_TRUE(session.wait_for_text("rollback " + base + "?")) << session.screen_text();
  session.send("y");
  ASSERT_TRUE(wait_for_message(session, "rolled back " + base + "!"));
  EXPECT_EQ(file_content(file), "keep me\n");
  session.send("x");
  ASSERT_TRUE(session.wait_for_row(session.rows() - 1, is_plain_footer)) << session.screen_text();
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
