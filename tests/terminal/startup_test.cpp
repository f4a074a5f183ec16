// Start-up failures: a configuration that cannot be loaded ends the program before the
// screen is touched.

#include <gtest/gtest.h>

#include "harness.h"

namespace term_test {
namespace {

struct BadConfig {
  const char* name;
  const char* content;
};
void PrintTo(const BadConfig& value, std::ostream* out) {
  *out << value.name;
}

class MalformedConfigTest : public ::testing::TestWithParam<BadConfig> {};

TEST_P(MalformedConfigTest, EndsWithStatusOneBeforeTheScreenIsTouched) {
  Session session;
  session.write_config(GetParam().content);
  const Modes before = session.modes();
  session.start();

  const auto status = session.wait_exit();
  ASSERT_TRUE(status) << "still running; screen:\n" << session.screen_text();
  EXPECT_EQ(*status, exited_with(1));

  // Standard error shares the terminal; it holds the report and nothing else was written.
  const std::string& output = session.output();
  EXPECT_EQ(output.rfind("stowly: ", 0), 0u) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "screen control sequences: " << output;
  EXPECT_EQ(session.modes(), before);
  EXPECT_EQ(session.read_config(), std::string(GetParam().content));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedConfigTest,
                         ::testing::Values(BadConfig{"Empty", ""},
                                           BadConfig{"Unclosed", "{\"groups\": {"},
                                           BadConfig{"TopLevelArray", "[]"},
                                           BadConfig{"GroupsArray", "{\"groups\": []}"},
                                           BadConfig{"TextAfterObject", "{} x"},
                                           BadConfig{"ByteOrderMark", "\xEF\xBB\xBF{}"},
                                           BadConfig{"SortModeNumber", "{\"sort_mode\": 3}"},
                                           // A group name that would set the title and
                                           // the clipboard if echoed raw.
                                           BadConfig{"ControlsInAName",
                                                     "{\"groups\": {\"\\u001b]0;pwned\\u0007"
                                                     "\\u001b]52;c;Zm9v\\u0007\": 5}}"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace term_test
