// The command log: the history screen of a file, its diffs, and a restore from it, on the
// real terminal; and the store it writes, read by git itself.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "fixtures.h"
#include "harness.h"

namespace term_test {
namespace {

std::string unique_base(const Session& session, const std::string& tail) {
  return "log-" + std::filesystem::path(session.home()).filename().string() + tail;
}

// What a shell command prints.
std::string output_of(const std::string& command) {
  std::string out;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    out.append(buffer, n);
  }
  return out;
}

TEST(History, LogShowsTheVersionsTheirDiffsAndRestoresOne) {
  Session session(24, 100);
  const std::string base = unique_base(session, ".conf");
  const std::string file = session.make_file(base, "zero\n");
  session.remove_at_end("/tmp/" + base + ".confbak");
  session.set_editor(session.make_script("append", "printf 'more\\n' >> \"$1\"\n"));
  session.write_config(config_with({{"ungrouped", {file}}}));
  ASSERT_TRUE(start_main_screen(session));

  ASSERT_TRUE(type_command(session, "log"));
  ASSERT_TRUE(wait_for_message(session, "select a file first"));
  session.send("x");
  session.send("j");
  ASSERT_TRUE(session.wait_for_row(5, is_selected_row));
  ASSERT_TRUE(type_command(session, "log"));
  ASSERT_TRUE(wait_for_message(session, "no history of " + base));
  session.send("x");

  for (const char* content : {"zero\nmore\n", "zero\nmore\nmore\n"}) {
    session.send(ENTER);
    ASSERT_TRUE(session.wait_until([&] { return file_content(file) == content; }));
    ASSERT_TRUE(session.wait_for_row(23, is_plain_footer)) << session.screen_text();
  }

  ASSERT_TRUE(type_command(session, "log"));
  ASSERT_TRUE(session.wait_for_row(0, " history " + file)) << session.screen_text();
  EXPECT_EQ(session.row(1).rfind(" 3 versions since ", 0), 0u) << session.screen_text();
  // The lines a version changed are counted as it comes on screen.
  EXPECT_TRUE(session.wait_until([&] {
    return session.row(3).find(
               "  after edit       15.0B  +1 \xE2\x88\x92"
               "0") != std::string::npos;
  })) << session.screen_text();
  EXPECT_NE(session.row(5).find("  before edit      5.0B  +1 \xE2\x88\x92"
                                "0"),
            std::string::npos)
      << session.screen_text();
  EXPECT_TRUE(session.cell(3, 2).reverse);
  EXPECT_EQ(session.row(23).rfind(" version 3 of 3 \xE2\x96\x8C Enter diff with now", 0), 0u)
      << session.screen_text();

  // The middle version against the file now, then against the one before it.
  session.send("j");
  ASSERT_TRUE(session.wait_until([&] { return session.cell(4, 2).reverse; }));
  session.send(ENTER);
  ASSERT_TRUE(session.wait_for_row(0, " diff " + file)) << session.screen_text();
  EXPECT_NE(session.row(1).find(" \xE2\x86\x92 now   +1 \xE2\x88\x92"
                                "0"),
            std::string::npos)
      << session.screen_text();
  EXPECT_TRUE(session.contains("+more"));
  session.send("q");
  ASSERT_TRUE(session.wait_for_row(0, " history " + file)) << session.screen_text();
  session.send("p");
  ASSERT_TRUE(session.wait_for_row(0, " diff " + file)) << session.screen_text();
  EXPECT_NE(session.row(1).find("   +1 \xE2\x88\x92"
                                "0"),
            std::string::npos)
      << session.screen_text();
  session.send(ESC);
  ASSERT_TRUE(session.wait_for_row(0, " history " + file)) << session.screen_text();

  // r asks; n keeps the file and the screen; r and y restore it, and the screen shows again
  // with the new "restored" row on top, selected.
  session.send("r");
  ASSERT_TRUE(session.wait_for_text("restore " + base + " to ")) << session.screen_text();
  session.send("n");
  ASSERT_TRUE(session.wait_for_no_text("restore " + base + " to ")) << session.screen_text();
  EXPECT_EQ(session.row(0), " history " + file);
  EXPECT_EQ(file_content(file), "zero\nmore\nmore\n");
  session.send("G");
  ASSERT_TRUE(session.wait_until([&] { return session.cell(5, 2).reverse; }));
  session.send("r");
  ASSERT_TRUE(session.wait_for_text("restore " + base + " to ")) << session.screen_text();
  session.send("y");
  ASSERT_TRUE(session.wait_for_text(" 4 versions since ")) << session.screen_text();
  EXPECT_NE(session.row(3).find(" restored "), std::string::npos) << session.screen_text();
  EXPECT_TRUE(session.cell(3, 2).reverse);
  EXPECT_EQ(file_content(file), "zero\n");
  session.send("q");
  ASSERT_TRUE(session.wait_until([&] {
    return session.contains(" restored " + base + " to ") && session.contains("!");
  })) << session.screen_text();

  // git itself reads the story, and finds the store sound.
  const std::string store = session.home() + "/.local/state/stowly/history.git";
  EXPECT_EQ(output_of("git --git-dir='" + store + "' fsck --strict 2>&1; echo status $?"),
            "status 0\n");
  const std::string log = output_of("git --git-dir='" + store + "' log -p --format=%s -- '" +
                                    file.substr(1) + "' 2>&1");
  EXPECT_EQ(log.rfind("restored " + file + "\n", 0), 0u) << log;
  EXPECT_NE(log.find("after edit " + file), std::string::npos) << log;
  EXPECT_NE(log.find("+more"), std::string::npos) << log;
  session.send("q");
  session.send("q");
  EXPECT_EQ(session.wait_exit(), exited_with(0));
}

}  // namespace
}  // namespace term_test
