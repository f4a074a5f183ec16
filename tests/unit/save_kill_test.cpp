// A save killed at any moment must leave config.json loadable, holding either the content
// before the save or the content after it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "store/config.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

store::SavedState big_state(const std::string& tag) {
  store::SavedState state;
  for (int g = 0; g < 100; ++g) {
    store::FileList& files = state.groups.get_or_add("group-" + std::to_string(g));
    for (int f = 0; f < 100; ++f) {
      files.push_back("/home/user/" + tag + "/app" + std::to_string(g) + "/file-" +
                      std::to_string(f) + ".conf");
    }
  }
  state.last_opened = "/home/user/" + tag;
  return state;
}

void sleep_for(std::chrono::nanoseconds delay) {
  const timespec pause{static_cast<time_t>(delay.count() / 1'000'000'000),
                       static_cast<long>(delay.count() % 1'000'000'000)};
  ::nanosleep(&pause, nullptr);
}

TEST(SaveKill, EveryKillLeavesTheOldOrTheNewFile) {
  const test_support::TempFolder home;
  const store::ConfigPaths paths = store::config_paths_for(home.path());
  const store::SavedState states[2] = {big_state("first"), big_state("second")};
  const std::string texts[2] = {store::config_text(states[0]), store::config_text(states[1])};
  ASSERT_TRUE(store::save_data(paths, states[0]).ok());

  // How long one whole save takes here, so the kills can be spread over all of it.
  const auto begin = Clock::now();
  ASSERT_TRUE(store::save_data(paths, states[1]).ok());
  ASSERT_TRUE(store::save_data(paths, states[0]).ok());
  const auto save_time = (Clock::now() - begin) / 2;

  constexpr int KILLS = 400;
  constexpr int STEPS = 40;
  int current = 0;  // which content the file holds
  int completed = 0;
  int kept_old = 0;
  // The kill delays sweep from the save's start to past its usual end; where a busy machine
  // makes saves slower than measured, the sweep widens until kills land after the rename too.
  auto sweep = save_time * 3 / 2;
  for (int i = 0; i < KILLS; ++i) {
    if (i % STEPS == 0 && i > 0 && kept_old == i) sweep *= 2;
    const int next = 1 - current;
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(started[0]);
      const char byte = 1;
      if (::write(started[1], &byte, 1) != 1) ::_exit(2);
      const auto saved = store::save_data(paths, states[next]);
      ::_exit(saved.ok() ? 0 : 1);
    }
    ::close(started[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    sleep_for(sweep * (i % STEPS) / STEPS);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) ++completed;

    const common::Result<store::SavedState> loaded = store::load_data(paths);
    ASSERT_TRUE(loaded) << "kill " << i << ": " << loaded.message();
    const std::string text = test_support::read_file(paths.config_file);
    ASSERT_TRUE(text == texts[current] || text == texts[next]) << "kill " << i;
    if (text == texts[next]) {
      current = next;
    } else {
      ++kept_old;
    }
  }
  // The kills must have fallen on both sides of the rename, not all before or after it.
  EXPECT_GT(kept_old, 0);
  EXPECT_LT(kept_old, KILLS);
  std::printf(
      "%d kills: %d left the old content, %d the new; %d saves ran to their end; "
      "every load succeeded\n",
      KILLS, kept_old, KILLS - kept_old, completed);
}

}  // namespace
