/*
 * Checks how the saved state moves between memory and config.json: reading it, taking over an
 * older tracked.json, and writing it back. The tests share a fixture that gives each of them its
 * own temporary home, writes the file text and hands back the loaded state or the error message.
 * One rule runs through the three parts: a load that is refused or a save that fails leaves the
 * file as it was. Steps that need another user, a size limit or tracing run in a child process, so
 * that the test process keeps its own rights and limits.
 */
#include "store/config.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>

#include "../needs.h"
#include "common/files.h"
#include "common/paths.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// The exact bytes of a fresh config: two spaces per level and no line break at the end. It serves
// as expected output, as valid input, and as the content that a refused save must leave alone, so
// a change to the defaults has to be made here too.
const char kStartFile[] =
    "{\n"
    "  \"groups\": {\n"
    "    \"ungrouped\": []\n"
    "  },\n"
    "  \"last_opened\": null,\n"
    "  \"collapsed_groups\": [],\n"
    "  \"sort_mode\": \"name\",\n"
    "  \"sort_order\": \"asc\",\n"
    "  \"settings\": {\n"
    "    \"rollback\": true,\n"
    "    \"colors\": {\n"
    "      \"bg\": \"default\",\n"
    "      \"fg\": \"default\",\n"
    "      \"highlight\": \"#cba6f7\",\n"
    "      \"group\": \"#89b4fa\",\n"
    "      \"border\": \"default\"\n"
    "    }\n"
    "  }\n"
    "}";

// googletest builds a new fixture object for each test, so no test sees the files of another one.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : paths(store::config_paths_for(home.path())) {}
  // ASSERT_TRUE returns from this helper alone. If the folder cannot be made, the failure is
  // recorded and the calling test still goes on, without the file.
  void write_config(const std::string& text) {
    ASSERT_TRUE(common::make_folders(paths.config_folder).ok());
    write_file(paths.config_file, text);
  }
  // A refused load is recorded as a failure and start values are returned, so the caller can go on
  // comparing without reading through a result that holds an error.
  store::SavedState load(const std::string& text) {
    write_config(text);
    common::Result<store::SavedState> loaded = store::load_data(paths);
    EXPECT_TRUE(loaded) << loaded.message();
    return loaded ? std::move(*loaded) : store::SavedState();
  }
  // Gives the message of a refused load, or an empty text when the load succeeds. The tests use
  // that to tell accepted files from refused ones.
  std::string load_error(const std::string& text) {
    write_config(text);
    const common::Result<store::SavedState> loaded = store::load_data(paths);
    return loaded ? "" : loaded.message();
  }

  // Has to stay above paths: members are initialised in the order of their declaration, and the
  // constructor builds paths from home.path().
  TempFolder home;
  store::ConfigPaths paths;
};

TEST_F(ConfigTest, StartValuesAreWrittenExactlyInTheDocumentedForm) {
  EXPECT_EQ(store::config_text(store::SavedState{}), kStartFile);
}

TEST_F(ConfigTest, EmptyObjectGivesTheStartValues) {
  EXPECT_EQ(load("{}"), store::SavedState{});
  EXPECT_EQ(load(kStartFile), store::SavedState{});
}

TEST_F(ConfigTest, MissingFileGivesTheStartValuesAndWritesNothing) {
  EXPECT_EQ(*store::load_data(paths), store::SavedState{});
  EXPECT_FALSE(common::exists(paths.config_file));
}

TEST_F(ConfigTest, LoadsEveryKey) {
  // Values are taken as they stand: "foo" is no known sort mode and "gone" names no group, yet
  // both are kept. The doubled "editor" becomes one entry because the collapsed groups are a set.
  const store::SavedState s = load(R"({
    "groups": {"shell": ["/h/.bashrc", "/h/.zshrc"], "editor": []},
    "last_opened": "/h/.bashrc",
    "collapsed_groups": ["editor", "editor", "gone"],
    "sort_mode": "foo",
    "sort_order": "desc"
  })");
  ASSERT_EQ(s.groups.size(), 2u);  // no "ungrouped" added
  EXPECT_EQ(s.groups.begin()->name, "shell");
  EXPECT_EQ(*s.groups.find("shell"), (store::FileList{"/h/.bashrc", "/h/.zshrc"}));
  EXPECT_FALSE(s.groups.contains("ungrouped"));
  EXPECT_EQ(s.last_opened, "/h/.bashrc");
  EXPECT_EQ(s.collapsed_groups, (std::set<std::string>{"editor", "gone"}));
  EXPECT_EQ(s.sort_mode, "foo");
  EXPECT_EQ(s.sort_order, "desc");
}

// With "files" present the groups of the file are ignored, and the list becomes the group
// "ungrouped". The next write has neither the "files" key nor the group "x", so this load turns
// the old form into the new one.
TEST_F(ConfigTest, LegacyFilesKeyWinsOverGroups) {
  const store::SavedState s = load(R"({"files": ["/a", "/b"], "groups": {"x": ["/c"]}})");
  ASSERT_EQ(s.groups.size(), 1u);
  EXPECT_EQ(*s.groups.find("ungrouped"), (store::FileList{"/a", "/b"}));
  const std::string written = store::config_text(s);
  EXPECT_EQ(written.find("\"files\""), std::string::npos);
  EXPECT_EQ(written.find("\"x\""), std::string::npos);
}

TEST_F(ConfigTest, SettingsAreLaidOverTheDefaultsInTheirOrder) {
  // "extra" stands before "fg" in the input but comes last among the colors in the output. Known
  // keys hold the places the defaults give them and take the new value, while unknown keys are
  // added behind them in the order of the file.
  const store::SavedState s = load(R"({"settings": {
      "editor_hint": [1, 2], "colors": {"extra": 5, "fg": "red"},
      "rollback": false, "zz": null}})");
  const std::string written = store::config_text(s);
  EXPECT_NE(written.find("  \"settings\": {\n"
                         "    \"rollback\": false,\n"
                         "    \"colors\": {\n"
                         "      \"bg\": \"default\",\n"
                         "      \"fg\": \"red\",\n"
                         "      \"highlight\": \"#cba6f7\",\n"
                         "      \"group\": \"#89b4fa\",\n"
                         "      \"border\": \"default\",\n"
                         "      \"extra\": 5\n"
                         "    },\n"
                         "    \"editor_hint\": [\n"
                         "      1,\n"
                         "      2\n"
                         "    ],\n"
                         "    \"zz\": null\n"
                         "  }\n}"),
            std::string::npos)
      << written;
}

TEST_F(ConfigTest, SettingsWithoutColorsKeepTheDefaultColors) {
  // The number 0 stays a number and is not turned into false, since the type of a setting is kept
  // as the user wrote it.
  const store::SavedState s = load(R"({"settings": {"rollback": 0}})");
  EXPECT_EQ(*s.settings.find("colors"), *store::DEFAULT_SETTINGS.as_object().find("colors"));
  EXPECT_TRUE(s.settings.find("rollback")->is_number());
}

TEST_F(ConfigTest, UnknownTopLevelKeysAreDroppedAtTheNextWrite) {
  const std::string written = store::config_text(load(R"({"theme": "dark", "sort_mode": "size"})"));
  EXPECT_EQ(written.find("theme"), std::string::npos);
  EXPECT_NE(written.find("\"sort_mode\": \"size\""), std::string::npos);
  EXPECT_NE(written.find("\"last_opened\": null"), std::string::npos);
}

TEST_F(ConfigTest, PathsWithAnyBytesSurviveARoundTrip) {
  store::SavedState s;
  // Four kinds of path: a two-byte UTF-8 character, one outside the 16-bit range, bytes that are
  // not UTF-8 at all, and characters JSON has to escape.
  s.groups.get_or_add("ungrouped") = {"/h/caf\xC3\xA9", "/h/\xF0\x9F\x98\x80", "/h/raw\xE9\xFF",
                                      "/h/\"q\"\\"};
  s.last_opened = "/h/raw\xE9\xFF";
  const std::string written = store::config_text(s);
  EXPECT_NE(written.find("caf\\u00e9"), std::string::npos);
  EXPECT_NE(written.find("\\ud83d\\ude00"), std::string::npos);
  EXPECT_NE(written.find("raw\\udce9\\udcff"), std::string::npos);
  for (const char c : written) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(load(written), s);
}

TEST_F(ConfigTest, WrongTypesAndBrokenFilesStopStartupAndLeaveTheFileAlone) {
  // Syntax errors stand beside sound JSON of the wrong type. null counts as a wrong type for all
  // keys tried here; "last_opened", which accepts it, appears with a number and with false
  // instead.
  const char* cases[] = {
      "",
      "\xEF\xBB\xBF{}",
      "{} trailing",
      "[]",
      "null",
      "{\"groups\": []}",
      "{\"groups\": null}",
      "{\"groups\": {\"g\": \"/a\"}}",
      "{\"groups\": {\"g\": [1]}}",
      "{\"groups\": {\"g\": [null]}}",
      "{\"files\": {}}",
      "{\"files\": [\"/a\", 2]}",
      "{\"last_opened\": 3}",
      "{\"last_opened\": false}",
      "{\"collapsed_groups\": \"g\"}",
      "{\"collapsed_groups\": [null]}",
      "{\"collapsed_groups\": null}",
      "{\"sort_mode\": 1}",
      "{\"sort_mode\": null}",
      "{\"sort_order\": []}",
      "{\"settings\": []}",
      "{\"settings\": null}",
      "{\"settings\": {\"colors\": \"red\"}}",
      "{\"settings\": {\"colors\": null}}",
      "{\"groups\": {\"g\": [\"caf\xE9\"]}}",  // raw Latin-1 byte: not UTF-8 text
  };
  for (const char* text : cases) {
    const std::string error = load_error(text);
    EXPECT_NE(error, "") << "accepted: " << text;
    // rfind with position 0 can match only at the very start, so this asks that the message begin
    // with the path of the file.
    EXPECT_EQ(error.rfind(paths.config_file + ": ", 0), 0u) << error;
    EXPECT_EQ(read_file(paths.config_file), text);
  }
}

// A repeated name keeps its first place and takes the last value, whatever the earlier one
// was; the first group in order that is not a list of strings stops the start.
TEST_F(ConfigTest, RepeatedAndWrongGroupsFollowTheRulesOfTheFile) {
  using Lists = std::vector<std::pair<std::string, store::FileList>>;
  // Copies the groups into a vector of pairs, so that comparing two lists checks the order of the
  // groups as well as their content.
  const auto groups_of = [](const store::SavedState& state) {
    Lists lists;
    for (const store::Group& group : state.groups) lists.emplace_back(group.name, group.files);
    return lists;
  };
  // In the second case "a" is first the number 1 and later ["/x"]. The wrong value does no harm
  // because the later one replaces it, but "a" still comes before "b". A repeated "groups" key
  // follows the same rule as a whole: the first object is dropped and not merged.
  const std::pair<const char*, Lists> loaded[] = {
      {R"({"groups": {"a": ["/1"], "b": ["/2"], "a": ["/3", "/4"]}})",
       {{"a", {"/3", "/4"}}, {"b", {"/2"}}}},
      {R"({"groups": {"a": 1, "b": [], "a": ["/x"]}})", {{"a", {"/x"}}, {"b", {}}}},
      {R"({"groups": {"a": ["/x", 2], "a": []}})", {{"a", {}}}},
      {R"({"groups": {"a": ["/1"]}, "groups": {"b": []}})", {{"b", {}}}},
      {R"({"groups": 5, "groups": {"b": ["/\udcff"]}})", {{"b", {"/\xFF"}}}},
      {R"({"files": ["/f"], "groups": {"a": 7}})", {{"ungrouped", {"/f"}}}},
      {R"({"groups": {"a": 7}, "files": ["/f"]})", {{"ungrouped", {"/f"}}}},
      // An escaped name is the same name as its plain spelling.
      {R"({"groups": {"a": ["/1"], "\u0061": ["/2"]}})", {{"a", {"/2"}}}},
      // Escaped names and paths side by side with plain ones, decoded one after another.
      {R"({"groups": {"\u00e9": ["/x\ty", "\udcff"], "b\"": ["/q\"", "/\u00e9/f"]}})",
       {{"\xC3\xA9", {"/x\ty", "\xFF"}}, {"b\"", {"/q\"", "/\xC3\xA9/f"}}}},
      {R"({"groups": {"a": [[1, {"x": []}], "/y"], "a": ["/z"]}})", {{"a", {"/z"}}}},
  };
  for (const auto& [text, lists] : loaded) EXPECT_EQ(groups_of(load(text)), lists) << text;

  // Columns count from 1 and byte positions from 0. In the case with "x" the closing brace is the
  // 20th character, hence column 20. In the next one 15 bytes stand before FF, hence byte 15.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"groups": {"a": ["/x", 2, "/y"]}})",
       "every element of the group \"a\" must be a string, not a number"},
      {R"({"groups": {"a": [], "b": 5, "c": [true]}})",
       "the group \"b\" must be an array, not a number"},
      {R"({"groups": {"a": ["/1", ["/2"]]}})",
       "every element of the group \"a\" must be a string, not an array"},
      {R"({"groups": {"a": []}, "groups": 5})", "\"groups\" must be an object, not a number"},
      // The last value under a name is the one judged, at the first place of the name.
      {R"({"groups": {"a": 1, "a": [null]}})",
       "every element of the group \"a\" must be a string, not null"},
      {R"({"groups": {"b": [1], "a": 2, "b": []}})",
       "the group \"a\" must be an array, not a number"},
      {R"({"sort_mode": "date", "sort_mode": 1})", "\"sort_mode\" must be a string, not a number"},
      // A wrong type waits; broken JSON anywhere after it is what is reported.
      {R"({"groups": 5, "x": })", "not valid JSON: expected a value at line 1 column 20"},
      // Bytes that are not UTF-8 are reported first, wherever they are and whatever else is
      // wrong.
      {"{\"groups\": {}} \xFF", "not valid JSON: not valid UTF-8 text (byte 15)"},
      {"{\"a\" 1, \"b\": \"\xFF\"}", "not valid JSON: not valid UTF-8 text (byte 14)"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_EQ(load_error(text), paths.config_file + ": " + message) << text;
  }
}

// Indentation grows with depth, so a small file nested deep would be written back huge.
TEST_F(ConfigTest, NestingDeeperThanSixtyFourLevelsStopsStartup) {
  // Builds that many empty arrays inside one another as the value of one setting, closed properly,
  // so that depth is the only thing that can be wrong with the text.
  const auto settings_nested = [](int levels) {
    std::string text = "{\"settings\": {\"x\": ";
    for (int i = 0; i < levels; ++i) text += "[";
    for (int i = 0; i < levels; ++i) text += "]";
    return text + "}}";
  };
  // The top object and "settings" are two levels already.
  EXPECT_EQ(load_error(settings_nested(62)), "");
  // 63 arrays and the two objects around them make 65 levels, the first depth that is refused.
  // 1000 shows that a far deeper text gets the same clean message.
  for (const int levels : {63, 1000}) {
    const std::string text = settings_nested(levels);
    const std::string error = load_error(text);
    EXPECT_EQ(
        error.rfind(paths.config_file + ": nested deeper than 64 levels at line 1 column ", 0), 0u)
        << error;
    EXPECT_EQ(read_file(paths.config_file), text);
  }
}

// As a log replayed after a crash: every prefix of a sound file loads or stops start-up
// cleanly, and the file stays exactly as it was.
TEST_F(ConfigTest, EveryPrefixLoadsOrFailsCleanly) {
  store::SavedState state;
  state.groups.get_or_add("shell").push_back("/home/u/.bashrc");
  state.groups.get_or_add("caf\xC3\xA9 \xFF").push_back("/home/u/odd \"name\"\n");
  state.last_opened = "/home/u/.bashrc";
  state.collapsed_groups.insert("shell");
  const std::string whole = store::config_text(state);
  int loaded = 0;
  // The bound is inclusive: length 0 is an empty file, and the last round writes the whole text,
  // the one case where the loaded state is compared.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const std::string prefix = whole.substr(0, length);
    write_config(prefix);
    const common::Result<store::SavedState> got = store::load_data(paths);
    if (got) {
      ++loaded;
      if (length == whole.size()) {
        EXPECT_EQ(*got, state);
      }
    } else {
      EXPECT_EQ(got.message().rfind(paths.config_file + ": ", 0), 0u) << got.message();
    }
    ASSERT_EQ(read_file(paths.config_file), prefix) << length;
  }
  EXPECT_EQ(loaded, 1);  // only the whole file is a document
}

TEST_F(ConfigTest, AnyTypeIsAcceptedWhereTheFileFormatAllowsIt) {
  // The other side of the refusals above. Within "settings" only "colors" has to be an object; the
  // values inside it and the other settings may have any type.
  const char* cases[] = {
      "{\"last_opened\": null}",
      "{\"settings\": {\"rollback\": \"no\", \"colors\": {\"fg\": 42, \"bg\": null}, \"x\": {}}}",
      "{\"files\": [], \"groups\": 7}",  // "groups" is not read when "files" is there
      // A later value replaces a wrong one.
      "{\"last_opened\": 3, \"last_opened\": null}",
      "{\"collapsed_groups\": [1], \"collapsed_groups\": [\"x\", \"x\"]}",
  };
  for (const char* text : cases) EXPECT_EQ(load_error(text), "") << text;
}

TEST_F(ConfigTest, UnreadableFileStopsStartup) {
  write_config("{}");
  ::chmod(paths.config_file.c_str(), 0);
  // Permission bits do not stop root, so the load is tried as an ordinary user, in a child because
  // the change of user must not reach the other tests. The child returns 3 if it could not change
  // user, 1 if the file was read after all and 2 for a different message.
  const int status = test_support::in_child([&] {
    if (!test_support::become_nobody()) return 3;
    const common::Result<store::SavedState> loaded = store::load_data(paths);
    if (loaded) return 1;
    return loaded.message().find("Permission denied") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

// ---- migration ----

TEST_F(ConfigTest, FirstStartCreatesTheFolderOnly) {
  // The result has two layers: the outer one tells whether the start may go on, and the optional
  // inside holds a text for the user when something was migrated. Here the start goes on and there
  // is nothing to tell.
  EXPECT_EQ(*store::migrate_if_needed(paths), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(paths.config_folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_empty(paths.config_folder));
}

// Follows one legacy file through three starts. The copy has the same bytes and the same mode, and
// tracked.json itself stays where it is, which is why the list can come back after config.json is
// deleted.
TEST_F(ConfigTest, LegacyFileIsCopiedWhenConfigIsMissing) {
  ASSERT_TRUE(common::make_folders(paths.config_folder).ok());
  const std::string legacy = "{\"files\": [\"/h/a\", \"/h/b\"]}";
  write_file(paths.tracked_file, legacy);
  ::chmod(paths.tracked_file.c_str(), 0640);

  EXPECT_EQ(*store::migrate_if_needed(paths), "migrated tracked.json \xE2\x86\x92 config.json!");
  EXPECT_EQ(read_file(paths.config_file), legacy);
  struct stat st {};
  ::stat(paths.config_file.c_str(), &st);
  // The mask keeps the permission bits and the three special bits, and drops the file type that
  // st_mode carries as well.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(*store::load_data(paths)->groups.find("ungrouped"), (store::FileList{"/h/a", "/h/b"}));

  // Both files there: nothing happens; legacy untouched.
  write_file(paths.config_file, "{}");
  EXPECT_EQ(*store::migrate_if_needed(paths), std::nullopt);
  EXPECT_EQ(read_file(paths.config_file), "{}");
  EXPECT_EQ(read_file(paths.tracked_file), legacy);

  // config.json deleted again: the legacy list comes back.
  std::filesystem::remove(paths.config_file);
  EXPECT_NE(*store::migrate_if_needed(paths), std::nullopt);
  EXPECT_EQ(read_file(paths.config_file), legacy);
}

// The copy of a private legacy file must never be readable by others, not even for the
// moment between its creation and a later chmod. The migration runs traced, stopped at every
// system call, and config.json is looked at each time.
TEST_F(ConfigTest, LegacyCopyHasItsFinalModeFromTheMomentItAppears) {
  ASSERT_TRUE(common::make_folders(paths.config_folder).ok());
  write_file(paths.tracked_file, "{\"files\": [\"/h/secret\"]}");
  ASSERT_EQ(::chmod(paths.tracked_file.c_str(), 0600), 0);

  // The child runs the migration and the parent watches. The child sets umask 022 so that a file
  // created with the usual 0666 would show up as 0644, a mode the parent can tell from 0600.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::umask(022);
    // Tracing has to be on before the child stops itself. That stop is what the parent waits for
    // first, so no step of the migration can run unobserved.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    // The child leaves through _exit on each path, and exceptions are caught, because it must not
    // return into the test runner it was forked from.
    try {
      const auto migrated = store::migrate_if_needed(paths);
      ::_exit(migrated && *migrated ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that was refused tracing has exited with 3 instead of stopping, and then there is
  // nothing to resume in the loop below.
  NEEDS(WIFSTOPPED(status), "cannot trace a child here");
  std::set<unsigned> modes_seen;
  int stops = 0;
  for (;;) {
    // Resumes the child until it next enters or leaves a system call. The last argument is the
    // signal to pass on; being null, it also swallows the SIGSTOP of the start, which would
    // otherwise stop the child again.
    ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    ++stops;
    struct stat st {};
    // The stat fails until config.json exists. From then on the mode is noted at each stop, so one
    // that lasts just from one call to the next is still caught.
    if (::stat(paths.config_file.c_str(), &st) == 0) modes_seen.insert(st.st_mode & 07777);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(stops, 0);
  // The set must hold 0600 and nothing else. One stop with 0644 would add a second entry, and a
  // file that was not seen at all would leave the set empty.
  EXPECT_EQ(modes_seen, (std::set<unsigned>{0600}));
}

// stat on a link without a target reports a missing file, so the legacy file is migrated. The copy
// goes through the link and creates real.json, and the link itself stays a link.
TEST_F(ConfigTest, DanglingConfigLinkCountsAsMissing) {
  ASSERT_TRUE(common::make_folders(paths.config_folder).ok());
  write_file(paths.tracked_file, "{}");
  std::filesystem::create_symlink(home / "real.json", paths.config_file);
  EXPECT_NE(*store::migrate_if_needed(paths), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(paths.config_file));
  EXPECT_EQ(read_file(home / "real.json"), "{}");
}

TEST_F(ConfigTest, FolderThatCannotBeCreatedStopsStartup) {
  // A regular file at .config blocks the path, so no folder can be made below it, whichever user
  // runs the test.
  write_file(home / ".config", "not a folder");
  EXPECT_FALSE(store::migrate_if_needed(paths));
}

// ---- saving ----

TEST_F(ConfigTest, SaveWritesTheWholeStateAndCreatesTheFolder) {
  store::SavedState s;
  s.groups.get_or_add("work").push_back("/h/w.conf");
  ASSERT_TRUE(store::save_data(paths, s).ok());
  EXPECT_EQ(*store::load_data(paths), s);
  struct stat st {};
  ::stat(paths.config_file.c_str(), &st);
  // The umask can be read only by setting a new one; the value returned is the mask the save ran
  // under. With a mask of 022 the expected mode is 0666 without 022, that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(::umask(022)));
}

TEST_F(ConfigTest, SaveKeepsPermissionBitsAndSymbolicLinks) {
  ASSERT_TRUE(common::make_folders(paths.config_folder).ok());
  const std::string target = home / "dotfiles/config.json";
  ASSERT_TRUE(common::make_folders(home / "dotfiles").ok());
  write_file(target, "{}");
  ::chmod(target.c_str(), 0600);
  // The link leads into a different folder, as with a dotfiles collection. The new text and the
  // old mode must end up at the target, and config.json must still be a link afterwards.
  std::filesystem::create_symlink(target, paths.config_file);

  store::SavedState s;
  s.sort_mode = "date";
  ASSERT_TRUE(store::save_data(paths, s).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(paths.config_file));
  EXPECT_EQ(read_file(target), store::config_text(s));
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "dotfiles"),
                          std::filesystem::directory_iterator()),
            1);
}

// A config.json the user made read-only is refused as an editor refuses it, root included:
// the change stays in memory and the file as it is.
TEST_F(ConfigTest, ReadOnlyConfigIsNeverReplaced) {
  store::SavedState changed;
  changed.sort_mode = "size";
  ASSERT_TRUE(common::make_folders(home / "dotfiles").ok());
  const std::string linked = home / "dotfiles/stowly.json";

  struct Case {
    const char* what;
    mode_t mode;
    bool through_link;
    bool as_nobody;  // a file the user may not write although it has a write bit
  };
  // The first three cases have no write bit for anyone. The last one has one for its owner, so it
  // has to be tried as another user, whom 0644 lets read but not write.
  const Case cases[] = {
      {"no write bit", 0444, false, false},
      {"no write bit, owner only", 0400, false, false},
      {"no write bit at the link's target", 0444, true, false},
      {"another user's file", 0644, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. After the linked case this is the link itself, since
    // remove does not follow links and the end of the loop deletes only its target.
    std::filesystem::remove(paths.config_file);
    const std::string file = c.through_link ? linked : paths.config_file;
    ASSERT_TRUE(common::make_folders(paths.config_folder).ok());
    write_file(file, kStartFile);
    if (c.through_link) std::filesystem::create_symlink(linked, paths.config_file);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);

    // In the linked case the message names the target and not config.json, so the user learns
    // which file is read-only.
    const std::string expected = common::os_error(file, EACCES);
    if (c.as_nobody) {
      ::chmod(paths.config_folder.c_str(), 0777);  // the rename alone would be allowed
      EXPECT_EQ(test_support::in_child([&] {
                  if (!test_support::become_nobody()) return 3;
                  const auto saved = store::save_data(paths, changed);
                  return !saved.ok() && saved.message() == expected ? 0 : 1;
                }),
                0);
    } else {
      const auto saved = store::save_data(paths, changed);
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.message(), expected);
    }
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(read_file(file), kStartFile);
    // Equal text alone would not prove that the file was left alone, since a replacement could
    // hold the same bytes. A replaced file would have a new inode number.
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    std::filesystem::remove(file);
  }
}

TEST_F(ConfigTest, FailedSaveLeavesThePreviousFileWhole) {
  store::SavedState before;
  before.groups.get_or_add("ungrouped").push_back("/h/old");
  ASSERT_TRUE(store::save_data(paths, before).ok());
  const std::string old_text = read_file(paths.config_file);

  // A thousand more paths make the new text far longer than the 100 bytes allowed below, so the
  // write breaks off after it has begun.
  store::SavedState after = before;
  for (int i = 0; i < 1000; ++i)
    after.groups.get_or_add("g").push_back("/h/file-" + std::to_string(i));

  // A full disk: writes fail part way.
  EXPECT_EQ(test_support::in_child([&] {
              // The limit belongs to the child process and does not touch the other tests. It
              // stands in for a full disk, so the expected text is the one for EFBIG and not the
              // one for a disk without space.
              test_support::limit_file_size(100);
              const auto saved = store::save_data(paths, after);
              return !saved.ok() && saved.message().find("File too large") != std::string::npos ? 0
                                                                                                : 1;
            }),
            0);
  EXPECT_EQ(read_file(paths.config_file), old_text);

  // A folder the user may not write.
  ::chmod(paths.config_folder.c_str(), 0755);
  // Mode 0755 lets the other user enter the folder and read the file, but not create or rename
  // anything in it.
  EXPECT_EQ(test_support::in_child([&] {
              if (!test_support::become_nobody()) return 3;
              const auto saved = store::save_data(paths, after);
              return !saved.ok() && saved.message().find("Permission denied") != std::string::npos
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(read_file(paths.config_file), old_text);
  // One entry means config.json alone: neither of the two failed saves left a temporary file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths.config_folder),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
