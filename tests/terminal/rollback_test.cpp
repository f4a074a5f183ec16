// The command rb: its refusals, the confirmation box and its keys, and restoring a file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

const std::string TOP_LEFT = "\xE2\x94\x8C";      // ┌
const std::string TOP_RIGHT = "\xE2\x94\x90";     // ┐
const std::string BOTTOM_LEFT = "\xE2\x94\x94";   // └
const std::string BOTTOM_RIGHT = "\xE2\x94\x98";  // ┘
const std::string HINT = "y = confirm   n / esc = cancel";

// A base name no other session uses, so its backup in /tmp is this test's own.
std::string unique_base(const Session& session, const std::string& tail) {
  return "rb-" + std::filesystem::path(session.home()).filename().string() + tail;
}

// Starts with one group holding `file` and selects the file's row.
::testing::AssertionResult start_on_file(Session& session, const std::string& file) {
  session.write_config(config_with({{"ungrouped", {file}}}));
  if (auto started = start_main_screen(session); !started) return started;
  session.send("j");
  // The attribute, not the marker: a narrow screen cuts the marker off.
  if (!session.wait_until([&] { return session.cell(5, 3).reverse; })) {
    return ::testing::AssertionFailure() << session.screen_text();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult shows_box(Session& session, int top, int left, int bottom, int right) {
  if (session.wait_until([&] {
        return session.cell(top, left).text == TOP_LEFT &&
               session.cell(top, right).text == TOP_RIGHT &&
               session.cell(bottom, left).text == BOTTOM_LEFT &&
               session.cell(bottom, right).text == BOTTOM_RIGHT && session.contains(HINT);
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no box at rows " << top << "-" << bottom << ", columns "
                                       << left << "-" << right << "\n"
                                       << session.screen_text();
}

TEST(Rollback, RefusesWithoutAFileRow) {
  struct Case {
    std::string config;
    std::string message;
  };
  const Case cases[] = {
      {"{\"groups\": {}}", "nothing selected"},
      {config_with({{"ungrouped", {"/nowhere/a.conf"}}}), "select a file first"},
  };
  for (const Case& c : cases) {
    Session session;
    session.write_config(c.config);
    ASSERT_TRUE(start_main_screen(session)) << c.message;
    ASSERT_TRUE(type_command(session, "rb")) << c.message;
    ASSERT_TRUE(wait_for_message(session, c.message));
    EXPECT_FALSE(session.contains(HINT)) << c.message;
  }
}

// A backup of `name` written as gzip writes it, so :rb asks; gone when the test ends.
void make_backup(Session& session, const std::string& name, const std::string& content) {
  const std::string backup = "/tmp/" + name + ".confbak";
  session.remove_at_end(backup);
  const std::string command = "printf '" + content + "' | gzip -c > '" + backup + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(Rollback, ConfirmationBoxSitsInTheMiddleAt80x24) {
  Session session;
  // 40 characters: the question has 50 and the box shows its first 46. Unique to this test,
  // since its backup is in /tmp.
  const std::string name = "a-forty-character-name-for-the-box.conf1";
  ASSERT_EQ(name.size(), 40u);
  make_backup(session, name, "x");
  ASSERT_TRUE(start_on_file(session, "/nowhere/" + name));

  ASSERT_TRUE(type_command(session, "rb"));
  ASSERT_TRUE(shows_box(session, 10, 15, 14, 64));
  EXPECT_NE(session.cell(10, 14).text, TOP_LEFT);
  EXPECT_EQ(session.text_at(11, 17, 47), ("rollback " + name).substr(0, 46) + " ");
  EXPECT_EQ(session.text_at(12, 16, 48), std::string(48, ' '));
  EXPECT_EQ(session.text_at(13, 17, 30), HINT);
  EXPECT_TRUE(session.cell(13, 17).bold);
  // The main screen stays around the box.
  EXPECT_EQ(session.row(0), " stowly");
  EXPECT_TRUE(is_selected_row(session.row(5))) << session.screen_text();

  session.send("n");
  ASSERT_TRUE(wait_for_message(session, "rollback cancelled"));
  EXPECT_FALSE(session.contains(HINT));
}

// The screen under an open question is laid out for the new size, and the box sits in its
// middle; the question still takes its answer.
TEST(Rollback, AResizeUnderTheQuestionLaysOutTheScreenAgain) {
  Session session;
  const std::string name = "resized-under-the-box.conf";
  make_backup(session, name, "x");
  ASSERT_TRUE(start_on_file(session, "/nowhere/" + name));
  ASSERT_TRUE(type_command(session, "rb"));
  ASSERT_TRUE(shows_box(session, 10, 15, 14, 64));

  session.resize(30, 100);
  ASSERT_TRUE(shows_box(session, 13, 25, 17, 74)) << session.screen_text();
  EXPECT_EQ(session.row(29), " page 1/1" + FOOTER_BAR);
  EXPECT_TRUE(is_selected_row(session.row(5))) << session.screen_text();
  session.send("n");
  ASSERT_TRUE(wait_for_message(session, "rollback cancelled"));
}

TEST(Rollback, ConfirmedRestoresTheBackupTakenBeforeEditing) {
  Session session(24, 120);  // room for the long base name in the header
  const std::string base = unique_base(session, "-restore.conf");
  const std::string file = session.make_file(base, "original\n");
  session.remove_at_end("/tmp/" + base + ".confbak");
  session.set_editor(session.make_script("overwrite", "printf 'changed\\n' > \"$1\"\n"));
  ASSERT_TRUE(start_on_file(session, file));

  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_text("previous: {" + base + "}")) << session.screen_text();
  ASSERT_EQ(file_content(file), "changed\n");
  EXPECT_TRUE(std::filesystem::exists("/tmp/" + base + ".confbak"));

  ASSERT_TRUE(type_command(session, "rb"));
  ASSERT_TRUE(shows_box(session, 10, 35, 14, 84));
  EXPECT_NE(session.row(11).find("rollback " + base + "?"), std::string::npos);
  session.send("y");
  // Longer than the screen is wide: wrapped over the rows it needs.
  ASSERT_TRUE(session.wait_for_text("rolled back ")) << session.screen_text();
  EXPECT_EQ(file_content(file), "original\n");
}

// The box goes as soon as it is answered: the progress of a long restore never shows under it.
TEST(Rollback, TheBoxGoesBeforeALongRestoreShowsItsProgress) {
  Session session(24, 120);  // room for the long base name in the header
  const std::string base = unique_base(session, "-long.conf");
  // Large enough that checking and restoring it takes well over the 0.2 s before progress shows.
  const std::string file = make_big_file(session, base, 2000000);
  session.remove_at_end("/tmp/" + base + ".confbak");
  session.set_editor(session.make_script("overwrite", "printf 'changed\\n' > \"$1\"\n"));
  ASSERT_TRUE(start_on_file(session, file));
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_text("previous: {" + base + "}", 120s)) << session.screen_text();

  ASSERT_TRUE(type_command(session, "rb"));
  ASSERT_TRUE(shows_box(session, 10, 35, 14, 84));
  session.send("y");
  ASSERT_TRUE(session.wait_until(
      [&] { return session.contains("checking " + base) || session.contains("restoring " + base); },
      60s))
      << session.screen_text();
  EXPECT_FALSE(session.contains(HINT)) << session.screen_text();
  EXPECT_NE(session.cell(10, 35).text, TOP_LEFT) << session.screen_text();
  // Longer than the screen is wide: wrapped over the rows it needs.
  ASSERT_TRUE(session.wait_for_text("rolled back ")) << session.screen_text();
  EXPECT_EQ(file_content(file).rfind("key_", 0), 0u);  // the big content is back
}

// Two tracked files with one base name share a backup path; the backup of the one opened
// last is never written into the other.
TEST(Rollback, RefusesTheBackupOfAnotherFileWithTheSameName) {
  Session session(24, 200);
  const std::string base = unique_base(session, "-config");
  const std::string ssh = session.make_file(".ssh/" + base, "Host *\n");
  const std::string i3 = session.make_file(".config/i3/" + base, "bindsym $mod+Return exec term\n");
  session.remove_at_end("/tmp/" + base + ".confbak");
  session.set_editor(session.make_script("append", "printf 'edited\\n' >> \"$1\"\n"));
  session.write_config(config_with({{"ssh", {ssh}}, {"wm", {i3}}}));
  ASSERT_TRUE(start_main_screen(session));

  // Rows: ssh (4), its file (5), wm (6), its file (7). Open both, ssh first.
  for (const auto& [keys, row, file] : {std::tuple{"j", 5, ssh}, std::tuple{"jj", 7, i3}}) {
    session.send(keys);
    ASSERT_TRUE(session.wait_for_row(row, is_selected_row)) << session.screen_text();
    session.send(ENTER);
    ASSERT_TRUE(session.wait_until([&] { return ends_with(file_content(file), "edited\n"); }));
    ASSERT_TRUE(session.wait_for_text("previous: {" + base + "}"));
  }
  session.send("kk");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row)) << session.screen_text();
  // Said at once: no question when a yes could not succeed.
  ASSERT_TRUE(type_command(session, "rb"));
  ASSERT_TRUE(wait_for_message(
      session, "rollback failed: /tmp/" + base + ".confbak is the backup of " + i3));
  EXPECT_EQ(file_content(ssh), "Host *\nedited\n");
}

// A restored config.json that does not load is left exactly as restored, and says why.
TEST(Rollback, RestoredConfigJsonThatDoesNotLoadIsLeftAlone) {
  Session session(24, 200);
  const std::string base = unique_base(session, "-broken.json");
  const std::string real = session.home() + "/dotfiles/" + base;
  const std::string backup = "/tmp/" + base + ".confbak";
  session.remove_at_end(backup);
  session.make_file("dotfiles/" + base, config_with({{"ungrouped", {real}}}, {}, NO_BACKUPS));
  std::filesystem::create_directories(session.config_folder());
  std::filesystem::create_symlink(real, session.config_path());
  const std::string broken = session.make_file("broken-source", "{\"groups\": [\n");
  ASSERT_EQ(std::system(("gzip -c '" + broken + "' > '" + backup + "'").c_str()), 0);
  ASSERT_EQ(::chmod(backup.c_str(), 0600), 0);
  ASSERT_TRUE(start_main_screen(session));

  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  ASSERT_TRUE(type_command(session, "rb"));
  ASSERT_TRUE(session.wait_for_text(HINT));
  session.send("y");
  ASSERT_TRUE(session.wait_for_text("config.json not reloaded: " + session.config_path() +
                                    ": not valid JSON: "))
      << session.screen_text();
  EXPECT_EQ(file_content(real), "{\"groups\": [\n");
  session.send("q");
  ASSERT_TRUE(session.wait_for_no_text("not reloaded"));
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
  EXPECT_EQ(file_content(real), "{\"groups\": [\n");
}

TEST(Rollback, BoxStaysOnASmallScreen) {
  Session session(10, 40);
  const std::string base = unique_base(session, "-small-screen-box.conf");
  make_backup(session, base, "from the backup\\n");
  ASSERT_TRUE(start_on_file(session, session.home() + "/" + base));
  ASSERT_TRUE(type_command(session, "rb"));
  // Narrower than the box: it takes the whole width, centred on the middle row.
  ASSERT_TRUE(shows_box(session, 3, 0, 7, 39));
  // The question is cut to the box's width less 4.
  ASSERT_GT(("rollback " + base + "?").size(), 36u);
  EXPECT_EQ(session.text_at(4, 2, 37), ("rollback " + base).substr(0, 36) + " ");
  EXPECT_EQ(session.text_at(6, 2, 30), HINT);
  session.send("y");
  // Longer than the screen is wide: wrapped over the rows it needs.
  ASSERT_TRUE(session.wait_for_text("rolled back ")) << session.screen_text();
  EXPECT_EQ(file_content(session.home() + "/" + base), "from the backup\n");
  session.send("q");
  ASSERT_TRUE(session.wait_for_no_text("rolled back"));
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
