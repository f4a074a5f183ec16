// A save killed at any moment must leave config.json loadable, holding either the content
// before the save or the content after it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../needs.h"
#include "store/config.h"
#include "test_support.h"

namespace {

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

// Starts a save of `state` in a child that stops before it, traced: each system call it
// makes then stops it twice, on the way in and on the way out.
pid_t start_traced_save(const store::ConfigPaths& paths, const store::SavedState& state) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    ::_exit(store::save_data(paths, state).ok() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  return child;
}

// Lets the traced save run through `stops` system call stops, or to its end (where it is
// reaped) when it makes fewer; gives how many it went through.
int run_through(pid_t child, int stops) {
  int status = 0;
  for (int passed = 0;; ++passed) {
    if (passed == stops) return passed;
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) return passed;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return passed;
  }
}

// A kill on either side of every system call of a save: before it starts, between any two
// of its steps, and after its last.
TEST(SaveKill, EveryKillLeavesTheOldOrTheNewFile) {
  const test_support::TempFolder home;
  const store::ConfigPaths paths = store::config_paths_for(home.path());
  const store::SavedState states[2] = {big_state("first"), big_state("second")};
  const std::string texts[2] = {store::config_text(states[0]), store::config_text(states[1])};
  ASSERT_TRUE(store::save_data(paths, states[0]).ok());

  const pid_t whole = start_traced_save(paths, states[1]);
  NEEDS(whole >= 0, "cannot trace a child here");
  const int steps = run_through(whole, -1);
  ASSERT_GT(steps, 0);
  ASSERT_EQ(test_support::read_file(paths.config_file), texts[1]);

  int current = 1;  // which content the file holds
  int kept_old = 0;
  for (int kill_at = 0; kill_at <= steps; ++kill_at) {
    const int next = 1 - current;
    const pid_t child = start_traced_save(paths, states[next]);
    ASSERT_GT(child, 0);
    run_through(child, kill_at);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const common::Result<store::SavedState> loaded = store::load_data(paths);
    ASSERT_TRUE(loaded) << "killed after " << kill_at << " stops: " << loaded.message();
    const std::string text = test_support::read_file(paths.config_file);
    ASSERT_TRUE(text == texts[current] || text == texts[next]) << "killed after " << kill_at;
    if (text == texts[next]) {
      current = next;
    } else {
      ++kept_old;
    }
  }
  // A kill before the save left the old content, and one after it the new.
  EXPECT_GT(kept_old, 0);
  EXPECT_LT(kept_old, steps + 1);
}

}  // namespace
