// Loading the history's shared object: the one boundary between the program and libgit2.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/files.h"
#include "history/backend.h"
#include "history/store.h"
#include "test_support.h"

namespace {

using test_support::write_file;

bool starts_with(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

TEST(HistoryBackend, AnObjectThatCannotServeIsUnavailableWithTheCause) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string text_file = folder / "libstowly-history.so";
  // Longer than an ELF header, so the loader reads it as one and finds it is not.
  write_file(text_file, std::string(4, '\n') + std::string(200, 'x'));
  const std::string empty_file = folder.file("empty.so");
  const struct {
    std::string file;
    std::string cause;  // what the loader's reason must say
  } cases[] = {
      {folder / "missing/libstowly-history.so", "No such file or directory"},
      {text_file, "invalid ELF header"},
      {empty_file, "file too short"},
      // A real shared object, but not the history's: it has no entry point.
      {"libz.so.1", "undefined symbol: stowly_history_backend"},
      // The history's entry point, of another build: never called into further.
      {STOWLY_OTHER_BUILD, std::string(STOWLY_OTHER_BUILD) +
                               " is built as 0.0.1 interface 0, not as " + history::INTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto loaded = history::load_backend(c.file);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(starts_with(loaded.message(), "history unavailable: ")) << loaded.message();
    EXPECT_NE(loaded.message().find(c.cause), std::string::npos) << loaded.message();
    // The answer is kept: a second use tries nothing again and says the same.
    EXPECT_EQ(history::load_backend(c.file).message(), loaded.message());
  }
}

TEST(HistoryBackend, TheProgramsOwnObjectLoadsOnce) {
  const auto first = history::load_backend(history::LIBRARY);
  ASSERT_TRUE(first.ok()) << first.message();
  const auto again = history::load_backend(history::LIBRARY);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
}

// Every operation of a store says why it cannot work, and none touches the store's folder.
TEST(HistoryBackend, AStoreWithoutItsObjectFailsEveryOperation) {
  test_support::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string missing = folder / "none/libstowly-history.so";
  history::Store store(folder / "history.git", "refs/heads/testhost", folder.path(), missing);
  const std::string file = folder.file("a.conf");
  const std::string commit(40, 'a');
  const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  const std::pair<const char*, std::function<std::string()>> operations[] = {
      {"record", [&] { return store.record(file, "one\n", history::Event::added).message(); }},
      {"record_from",
       [&] { return store.record_from(file, fd.get(), history::Event::added).message(); }},
      {"versions", [&] { return store.versions(file).message(); }},
      {"for_each_version",
       [&] {
         return store.for_each_version(file, [](const history::Version&) { return true; })
             .message();
       }},
      {"for_each_version_on",
       [&] {
         return store
             .for_each_version_on(
                 "refs/hosts/beta", "beta", [](const history::Summary&) { return true; },
                 [](const history::Version&) { return true; })
             .message();
       }},
      {"references", [&] { return store.references("refs/hosts/").message(); }},
      {"read", [&] { return store.read(commit, file).message(); }},
      {"read_recorded", [&] { return store.read_recorded(commit).message(); }},
      {"read_change", [&] { return store.read_change(commit, file).message(); }},
      {"note_backup", [&] { return store.note_backup("/tmp/a.confbak", file, 0, 0).message(); }},
      {"backup_source", [&] { return store.backup_source("/tmp/a.confbak", 0, 0).message(); }},
      {"pack", [&] { return store.pack().message(); }},
  };
  for (const auto& [name, operation] : operations) {
    EXPECT_TRUE(starts_with(operation(), "history unavailable: " + missing)) << name;
  }
  store.keep_figures(commit, {});
  EXPECT_FALSE(std::filesystem::exists(folder / "history.git"));
}

}  // namespace
