// The application's workflows, driven through a fake Ui: what each key and command does to
// the state and to the files, with every refusal and failure that has a message.

#include <fcntl.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../needs.h"
#include "app/stowly.h"
#include "common/keys.h"
#include "fake_ui.h"
#include "safety/backup.h"
#include "safety/write_back.h"
#include "test_support.h"

namespace {

namespace keys = common::keys;
using test_support::FakeUi;
using test_support::read_file;
using test_support::write_file;

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(backups.ok());
  }

  std::string config_file() const { return home / ".config/stowly/config.json"; }

  // config.json with one group "ungrouped" holding `files`, and `more` top-level members.
  void write_config(const std::vector<std::string>& files, const std::string& more = "") {
    home.folder(".config/stowly");
    write_file(config_file(), "{\"groups\": {\"ungrouped\": " + json_list(files) + "}" +
                                  (more.empty() ? "" : ", " + more) + "}");
  }

  std::string history_store() const { return home / "state/history.git"; }
  app::Stowly make() {
    return app::Stowly(app::Places{home.path(), backups.path(), history_store()});
  }

  // Hands every queued key to the main loop's key handler.
  static void press_all(app::Stowly& stowly, FakeUi& ui) {
    while (!ui.keys.empty()) stowly.handle_key(ui.read_key(), ui);
  }

  static std::string message(const app::Stowly& stowly) {
    return stowly.list().popup_message.value_or("");
  }

  test_support::TempFolder home;
  test_support::TempFolder backups;
  test_support::ScopedEnv editor{"EDITOR", std::string("my-editor")};
};

// ---- start-up and the main loop

TEST_F(AppTest, AConfigurationThatDoesNotLoadStopsTheStartAndIsLeftAlone) {
  home.folder(".config/stowly");
  write_file(config_file(), "{\"groups\": [");
  try {
    make();
    FAIL() << "started on a broken config.json";
  } catch (const common::StartupError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(config_file() + ": ", 0), 0u) << error.what();
  }
  EXPECT_EQ(read_file(config_file()), "{\"groups\": [");
}

// Only HOME places the configuration; the XDG variables do not move it.
TEST_F(AppTest, TheConfigurationFolderFollowsHomeAlone) {
  const test_support::TempFolder elsewhere;
  const test_support::ScopedEnv home_env("HOME", home.path());
  const test_support::ScopedEnv xdg("XDG_CONFIG_HOME", elsewhere.path());
  app::Stowly stowly;
  EXPECT_EQ(stowly.paths().config_file, config_file());
  EXPECT_TRUE(common::is_folder(home / ".config/stowly"));
  EXPECT_FALSE(common::exists(elsewhere / "stowly"));
}

TEST_F(AppTest, TheLoopDrawsSetsUpOnceAndQuitsOnQ) {
  write_config({});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("jq");
  stowly.run(ui);
  EXPECT_TRUE(ui.started);
  EXPECT_EQ(ui.frames.size(), 2u);  // one per key read
  EXPECT_EQ(ui.frames.front().front().text, "stowly");
}

// The page follows the selection by a row, by a page and to either end, and stops at the ends.
TEST_F(AppTest, MovingTheSelectionTurnsPages) {
  std::vector<std::string> files;
  for (int i = 10; i < 35; ++i) files.push_back("/x/f" + std::to_string(i) + ".conf");
  write_config(files);  // with the group's row, 26 rows in pages of ten
  app::Stowly stowly = make();
  FakeUi ui;
  struct Step {
    const char* what;
    std::string keys;
    long selected;
    long page;
  };
  const Step steps[] = {
      {"up on the first row", "k", 0, 0},
      {"down within a page", "jjjjjjjjj", 9, 0},
      {"down onto the next page", "j", 10, 1},
      {"up onto the page before", "k", 9, 0},
      {"to the last row", "G", 25, 2},
      {"down on the last row", "j", 25, 2},
      {"up a page", "\x02", 15, 1},
      {"to the first row", "g", 0, 0},
      {"down a page", "\x06", 10, 1},
  };
  for (const Step& step : steps) {
    ui.type(step.keys);
    press_all(stowly, ui);
    EXPECT_EQ(stowly.list().selected, step.selected) << step.what;
    EXPECT_EQ(stowly.list().page, step.page) << step.what;
  }
}

// A pending message takes the next key for itself: "q" only dismisses it, and so does ":".
TEST_F(AppTest, AMessageTakesTheKeyThatDismissesIt) {
  home.folder(".config/stowly");
  write_file(home / ".config/stowly/tracked.json", "{\"files\": []}");
  app::Stowly stowly = make();
  EXPECT_EQ(message(stowly), "migrated tracked.json \xE2\x86\x92 config.json!");
  FakeUi ui;
  ui.type("q:");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "");
  EXPECT_TRUE(stowly.list().command_mode);
}

// ---- commands

TEST_F(AppTest, GroupCommandsChangeTheFileAndTheRows) {
  write_config({"/x/a.conf", "/x/b.conf"});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.command("ag  work  tools ");
  ui.type("j");  // onto a.conf: "ungrouped" comes before "work  tools"
  ui.command("mg work  tools");
  ui.command("sort size");
  ui.command("reverse");
  press_all(stowly, ui);
  const common::Result<store::SavedState> on_disk = store::load_data(stowly.paths());
  ASSERT_TRUE(on_disk) << on_disk.message();
  EXPECT_EQ(on_disk->groups, test_support::make_groups(
                                 {{"ungrouped", {"/x/b.conf"}}, {"work  tools", {"/x/a.conf"}}}));
  EXPECT_EQ(on_disk->sort_mode, "size");
  EXPECT_EQ(on_disk->sort_order, "desc");
  EXPECT_EQ(*on_disk, stowly.saved());
  EXPECT_EQ(stowly.list().flat_view, (view::Rows{
                                         view::ViewRow::group_row("ungrouped"),
                                         view::ViewRow::file_row("/x/b.conf", "ungrouped"),
                                         view::ViewRow::group_row("work  tools"),
                                         view::ViewRow::file_row("/x/a.conf", "work  tools"),
                                     }));
  // A refused command writes nothing and says why.
  const std::string before = read_file(config_file());
  const std::pair<const char*, const char*> refused[] = {
      {"sort bogus", "sort by name, date or size"},
      {"sort Name", "sort by name, date or size"},  // sort modes are exact
      {"rg ungrouped", "ungrouped cannot be removed"},
      {"rg nosuch", "no group named nosuch"},
      {"ag ungrouped", "a group named ungrouped already exists"},
      {"rm", ":rm stops tracking a file: select a file row"},
      {"mg misc", ":mg moves a file: select a file row"},
  };
  for (const auto& [typed, said] : refused) {
    ui.type("g");  // the group row on top, which :rm and :mg refuse
    ui.command(typed);
    press_all(stowly, ui);
    EXPECT_EQ(message(stowly), said) << typed;
    ui.type("x");
    press_all(stowly, ui);
  }
  EXPECT_EQ(read_file(config_file()), before);
  EXPECT_FALSE(stowly.list().command_mode);
}

// Whatever characters are typed are kept whole; Backspace takes back one character, and keys
// that are no characters (controls, special keys) are not typed.
TEST_F(AppTest, CommandLineAndFilterTakeAnyCharacter) {
  write_config(
      {"/x/Gr\xC3\xB6\xC3\x9F"
       "e.conf",
       "/x/plain.conf"});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type(":ag caf\xC3\xA9\xF0\x9F\x93\x81");  // café and a character above U+FFFF
  ui.keys.push_back(keys::BACKSPACE);
  ui.keys.push_back(0x85);  // a C1 control
  ui.keys.push_back(keys::DOWN);
  press_all(stowly, ui);
  EXPECT_EQ(stowly.list().command_buffer, "ag caf\xC3\xA9");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_NE(stowly.saved().groups.find("caf\xC3\xA9"), nullptr);
  EXPECT_NE(read_file(config_file()).find("\"caf\\u00e9\": []"), std::string::npos);

  // The filter lower-cases beyond ASCII under the UTF-8 locale the program sets at start.
  const test_support::ScopedUtf8Locale utf8;
  ui.type("/GR\xC3\x96\xC3\x9F");
  press_all(stowly, ui);
  ASSERT_EQ(stowly.list().flat_view.size(), 2u);
  EXPECT_EQ(stowly.list().flat_view[1].path,
            "/x/Gr\xC3\xB6\xC3\x9F"
            "e.conf");
}

TEST_F(AppTest, QuitCommandEndsTheLoop) {
  write_config({});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.command("  q ");
  stowly.run(ui);
  EXPECT_TRUE(ui.keys.empty());
}

TEST_F(AppTest, AddConfigThroughThePicker) {
  write_config({"/x/a.conf"});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.picks = {std::nullopt, std::string("/y/b.conf"), std::string("/x/a.conf")};
  ui.command("ac");  // cancelled: nothing happens
  press_all(stowly, ui);
  EXPECT_EQ(read_file(config_file()).find("b.conf"), std::string::npos);
  ui.command("ac dots");
  press_all(stowly, ui);
  ASSERT_NE(stowly.saved().groups.find("dots"), nullptr);
  EXPECT_EQ(*stowly.saved().groups.find("dots"), store::FileList{"/y/b.conf"});
  ui.command("ac new");  // already tracked: no group made
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "already tracked!");
  EXPECT_EQ(stowly.saved().groups.find("new"), nullptr);
  EXPECT_EQ(ui.pick_starts, std::vector<std::string>(3, home / ".config"));
}

// A file tracked while the history cannot keep it is tracked all the same, and the message
// says why it has no history, apart from the plain "no history of NAME" of :log.
TEST_F(AppTest, AddConfigSaysWhyTheHistoryCouldNotKeepTheFile) {
  write_config({});
  const std::string file = home.file("a.conf");
  app::Stowly stowly(
      app::Places{home.path(), backups.path(), home.file("a-file") + "/history.git"});
  FakeUi ui;
  ui.picks = {file};
  ui.command("ac");
  press_all(stowly, ui);
  EXPECT_EQ(*stowly.saved().groups.find("ungrouped"), store::FileList{file});
  EXPECT_EQ(message(stowly).rfind("no history of a.conf: ", 0), 0u) << message(stowly);
}

TEST_F(AppTest, CdMovesThePickersStartAndCdResetBringsItBack) {
  write_config({});
  const std::string config = read_file(config_file());
  app::Stowly stowly = make();
  FakeUi ui;
  ui.picks = {std::nullopt, std::nullopt, std::string("/etc/ssh/ssh_config"), std::nullopt};
  ui.command("cd");  // cancelled: nothing moves
  ui.command("ac");
  ui.command("cd");
  press_all(stowly, ui);
  EXPECT_EQ(stowly.list().config_dir, "/etc/ssh");
  ui.command("ac");
  ui.command("cd reset");
  press_all(stowly, ui);
  EXPECT_EQ(stowly.list().config_dir, home / ".config");
  ui.picks = {std::nullopt};
  ui.command("ac");
  press_all(stowly, ui);
  EXPECT_EQ(ui.pick_starts,
            (std::vector<std::string>{home / ".config", home / ".config", home / ".config",
                                      "/etc/ssh", home / ".config"}));
  EXPECT_EQ(read_file(config_file()), config);  // cd tracks nothing
}

// ---- opening a file

TEST_F(AppTest, EnterBacksUpRunsTheEditorAndRemembersTheFile) {
  const std::string file = home.file("notes/a.conf");
  write_file(file, "before");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.edits_to("after");
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(ui.programs_run,
            (std::vector<std::pair<std::string, std::string>>{{"my-editor", file}}));
  EXPECT_EQ(stowly.saved().last_opened, file);
  EXPECT_NE(read_file(config_file()).find("\"last_opened\": \"" + file + "\""), std::string::npos);
  // The backup holds the file as it was before the editor.
  ui.command("rb");
  ui.answers = {true};
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "rolled back a.conf!");
  EXPECT_EQ(read_file(file), "before");
}

TEST_F(AppTest, QuestionMarkAndHelpShowTheHelpScreen) {
  write_config({});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("?");
  press_all(stowly, ui);
  ui.command("help");
  press_all(stowly, ui);
  ASSERT_EQ(ui.helps_shown.size(), 2u);
  EXPECT_EQ(ui.helps_shown[0][0].text, " help");
  EXPECT_EQ(message(stowly), "");
}

// What the rows under the list say is read when the selection moves or the file may have
// changed, and the frame shows it.
TEST_F(AppTest, TheSelectedFileIsDescribedAndReadAgainAfterItIsOpened) {
  const std::string file = home.file("deep/er/still/a.conf");
  write_file(file, "before");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  const auto described_file = [&] {
    stowly.describe_selection();
    const auto* facts = std::get_if<view::FileFacts>(&stowly.list().described.selected);
    view::FileFacts none;
    none.path = "not a file";
    return facts ? *facts : none;
  };
  stowly.describe_selection();
  EXPECT_EQ(stowly.list().described.selected,
            (decltype(view::Described::selected)(view::GroupFacts{"ungrouped", 1, 0})));
  ui.type("j");
  press_all(stowly, ui);
  const view::FileFacts before = described_file();
  EXPECT_EQ(before.path, "~/deep/er/still/a.conf");
  EXPECT_FALSE(before.missing);
  EXPECT_EQ(before.backup_time, std::nullopt);
  EXPECT_EQ(before.versions, 0u);

  ui.edits_to("after");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  const view::FileFacts after = described_file();
  EXPECT_NE(after.backup_time, std::nullopt);
  EXPECT_FALSE(after.backup_of_another_file);
  EXPECT_EQ(after.versions, 2u);  // before and after the edit
  EXPECT_FALSE(after.last_version_time.empty());
  stowly.draw(ui);
  bool shown = false;
  for (const view::ScreenText& item : ui.frames.back()) {
    shown = shown || item.text == "2 versions, the last " + after.last_version_time;
  }
  EXPECT_TRUE(shown);

  // Gone behind our back: read again only once the selection moves off and back.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  EXPECT_FALSE(described_file().missing);
  ui.type("k");  // each key is a turn of the loop, which describes what it selects
  press_all(stowly, ui);
  stowly.describe_selection();
  ui.type("j");
  press_all(stowly, ui);
  EXPECT_TRUE(described_file().missing);
}

TEST_F(AppTest, ABackupOfAnotherFileWithTheSameNameIsSaidSo) {
  const std::string mine = home.file("one/a.conf");
  const std::string other = home.file("two/a.conf");
  write_file(mine, "mine");
  write_file(other, "other");
  write_config({mine, other});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");  // one/a.conf: both sort as a.conf, in stored order
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  ui.type("j");
  press_all(stowly, ui);
  stowly.describe_selection();
  const auto* facts = std::get_if<view::FileFacts>(&stowly.list().described.selected);
  ASSERT_NE(facts, nullptr);
  EXPECT_EQ(facts->path, "~/two/a.conf");
  EXPECT_NE(facts->backup_time, std::nullopt);
  EXPECT_TRUE(facts->backup_of_another_file);
}

TEST_F(AppTest, AnEditorThatCannotStartIsPromptedAndTheFileStillRemembered) {
  const std::string file = home.file("a.conf");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.program = [](const std::string& name, const std::string&) {
    return common::Status::failure(name + ": No such file or directory",
                                   common::Failure::not_found);
  };
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(ui.prompts,
            std::vector<std::string>{"error: editor 'my-editor' not found. press enter..."});
  EXPECT_EQ(stowly.saved().last_opened, file);
}

TEST_F(AppTest, EscDuringALongBackupCancelsTheOpeningAndKeepsTheOldBackup) {
  const std::string file = home.file("big.conf");
  std::string content(1 << 20, '\0');
  std::mt19937 random(3);
  for (char& c : content) c = static_cast<char>(random());
  write_file(file, content);
  write_file(safety::backup_path_for(file, backups.path()), "older");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.on_progress = [](safety::Stage, std::uint64_t, std::uint64_t) { return false; };
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "opening cancelled");
  EXPECT_TRUE(ui.programs_run.empty());
  EXPECT_EQ(ui.stages, std::vector<safety::Stage>{safety::Stage::backing_up});
  EXPECT_EQ(read_file(safety::backup_path_for(file, backups.path())), "older");
}

// The editor starts all the same, and on its return the user learns the edit has no backup
// when neither /tmp nor the history could keep one; either alone is enough to say nothing.
TEST_F(AppTest, ABackupThatCannotBeWrittenIsSaid) {
  const std::string file = home.file("a.conf");
  const std::string missing_folder = backups / "gone";
  write_config({file, home / "not-there-yet.conf"});
  {
    app::Stowly only_history(app::Places{home.path(), missing_folder, history_store()});
    FakeUi ui;
    ui.type("j");
    ui.keys.push_back(keys::ENTER);
    press_all(only_history, ui);
    EXPECT_EQ(ui.programs_run.size(), 1u);
    EXPECT_EQ(message(only_history), "");
  }
  const std::string blocked_store = home.file("a-file") + "/history.git";
  app::Stowly stowly(app::Places{home.path(), missing_folder, blocked_store});
  FakeUi ui;
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(ui.programs_run.size(), 1u);
  EXPECT_EQ(message(stowly),
            "no backup of a.conf: " + missing_folder + ": No such file or directory");
  EXPECT_EQ(stowly.saved().last_opened, file);

  // A file that does not exist yet has nothing to back up, and nothing is said.
  ui.keys.push_back('x');
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(ui.programs_run.size(), 2u);
  EXPECT_EQ(message(stowly), "");
}

TEST_F(AppTest, WithBackupsOffOpeningWritesNoBackup) {
  const std::string file = home.file("a.conf");
  write_config({file}, "\"settings\": {\"rollback\": false}");
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(ui.programs_run.size(), 1u);
  EXPECT_FALSE(common::exists(safety::backup_path_for(file, backups.path())));
}

// Editing config.json itself: the edit is taken in, and one that does not load is left
// exactly as the user left it.
TEST_F(AppTest, EditingConfigJsonTakesTheEditOrLeavesItAlone) {
  write_config({config_file()});
  app::Stowly stowly = make();
  FakeUi ui;
  std::string written;
  written = "{\"groups\": {\"edited\": [\"" + config_file() + "\"]}}";
  ui.edits_to(written);
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_NE(stowly.saved().groups.find("edited"), nullptr);
  EXPECT_EQ(stowly.saved().last_opened, config_file());
  EXPECT_NE(read_file(config_file()).find("\"edited\""), std::string::npos);

  written = read_file(config_file()) + " BROKEN";
  ui.edits_to(written);
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(
      message(stowly).rfind("config.json not reloaded: " + config_file() + ": not valid JSON: ", 0),
      0u)
      << message(stowly);
  EXPECT_EQ(read_file(config_file()), written);
}

// An edit that leaves config.json unloadable is never written over: changes stay on screen
// with a message, and the file is taken in again once it loads.
TEST_F(AppTest, AConfigJsonThatDoesNotLoadIsNeverWritten) {
  write_config({config_file()});
  app::Stowly stowly = make();
  FakeUi ui;
  std::string written;
  written = read_file(config_file()) + "{ \"groups\": { BROKEN";
  ui.edits_to(written);
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly).rfind("config.json not reloaded: ", 0), 0u) << message(stowly);

  ui.keys.push_back('x');
  ui.command("ag x");
  press_all(stowly, ui);
  EXPECT_EQ(
      message(stowly).rfind("config.json not saved: it does not load: " + config_file() + ": ", 0),
      0u)
      << message(stowly);
  EXPECT_NE(stowly.saved().groups.find("x"), nullptr);  // shown all the same
  EXPECT_EQ(read_file(config_file()), written);

  // Mended through Enter on it: that version is taken, and changes are saved again.
  written = "{\"groups\": {\"mended\": [\"" + config_file() + "\"]}}";
  ui.edits_to(written);
  ui.keys.push_back('x');
  ui.keys.push_back(keys::ENTER);  // still on config.json's row
  ui.command("ag y");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "");
  const std::string saved = read_file(config_file());
  EXPECT_NE(saved.find("\"mended\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"y\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\"x\""), std::string::npos) << saved;
}

// The same after a rollback of config.json to a backup that does not load.
TEST_F(AppTest, ARolledBackConfigJsonThatDoesNotLoadIsNeverWritten) {
  write_config({config_file()});
  const std::string broken = "{\"groups\": {\"ungrouped\": [\"" + config_file() + "\"]";
  write_file(config_file(), broken);
  ASSERT_TRUE(safety::save_backup(config_file(), backups.path()));
  write_config({config_file()});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.answers = {true};
  ui.type("j");
  ui.command("rb");
  ui.keys.push_back('x');
  ui.command("ag lost");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly).rfind("config.json not saved: it does not load: ", 0), 0u)
      << message(stowly);
  EXPECT_EQ(read_file(config_file()), broken);
}

// Two windows on one home: each change is made to what the other has written.
TEST_F(AppTest, TwoWindowsKeepEachOthersChanges) {
  write_config({"/x/a.conf"});
  app::Stowly a = make();
  app::Stowly b = make();
  FakeUi ui;
  ui.command("ag from-A");
  press_all(a, ui);
  ui.command("ag from-B");
  press_all(b, ui);
  ui.type("jjj");          // from-A, from-B, ungrouped, then a.conf
  ui.command("mg moved");  // B's row of a.conf, moved in what A wrote
  press_all(b, ui);
  const common::Result<store::SavedState> on_disk = store::load_data(a.paths());
  ASSERT_TRUE(on_disk) << on_disk.message();
  EXPECT_NE(on_disk->groups.find("from-A"), nullptr);
  EXPECT_NE(on_disk->groups.find("from-B"), nullptr);
  ASSERT_NE(on_disk->groups.find("moved"), nullptr);
  EXPECT_EQ(*on_disk->groups.find("moved"), store::FileList{"/x/a.conf"});
  EXPECT_EQ(b.saved(), *on_disk);
}

// Two processes adding 50 groups each, at the same time: all 100 are there at the end. Both
// are forked before either is waited for, with no thread in this process, so neither child
// can inherit a lock held elsewhere.
TEST_F(AppTest, TwoProcessesAddingAtOnceLoseNothing) {
  write_config({});
  const auto add_fifty = [&](const std::string& prefix) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    app::Stowly stowly = make();
    FakeUi ui;
    for (int i = 0; i < 50; ++i) {
      ui.command("ag " + prefix + std::to_string(i));
      press_all(stowly, ui);
    }
    ::_exit(stowly.list().popup_message ? 1 : 0);
  };
  const pid_t first = add_fifty("a");
  const pid_t second = add_fifty("b");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  for (const pid_t child : {first, second}) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const common::Result<store::SavedState> on_disk = store::load_data(make().paths());
  ASSERT_TRUE(on_disk) << on_disk.message();
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 50; ++i) {
      EXPECT_NE(on_disk->groups.find(prefix + std::to_string(i)), nullptr) << prefix << i;
    }
  }
  EXPECT_EQ(on_disk->groups.size(), 101u);  // with "ungrouped"
}

// A new group's name that looks like a path is asked about first; a no makes nothing.
TEST_F(AppTest, AGroupNameLikeAPathIsAskedAboutFirst) {
  write_config({});
  app::Stowly stowly = make();
  FakeUi ui;
  const std::string before = read_file(config_file());
  for (const char* typed : {"ac vim ~/.vimrc", "ag ~vim", "ag a/b"}) {
    SCOPED_TRACE(typed);
    ui.questions.clear();
    ui.answers = {false};
    ui.command(typed);
    press_all(stowly, ui);
    const std::string name = std::string(typed).substr(3);
    EXPECT_EQ(ui.questions, std::vector<std::string>{"make a group named '" + name + "'?"});
    EXPECT_EQ(message(stowly), "no group made");
    ui.type("x");
  }
  EXPECT_EQ(read_file(config_file()), before);
  ui.answers = {true};
  ui.command("ag a/b");
  press_all(stowly, ui);
  EXPECT_NE(stowly.saved().groups.find("a/b"), nullptr);
}

// ---- rolling back

// Each refusal that needs no reading of the backup comes before the question, which is asked
// only when a yes can succeed.
TEST_F(AppTest, RollbackRefusalsAndAnswers) {
  const std::string file = home.file("a.conf");
  const std::string namesake = home.file("other/a.conf");
  const std::string fifo = home.file("fifo.conf");
  write_config({file, namesake, fifo});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.edits_to("edited\n");
  ui.type("jj");  // other/a.conf, listed after a.conf
  ui.keys.push_back(keys::ENTER);
  ui.keys.push_back('x');
  ui.type("j");  // fifo.conf: backed up while it was a file, then made a FIFO
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* keys;  // to the row, from the one before
    bool answer;
    std::string said;
    bool asked;
  };
  const Case cases[] = {
      {"g", true, "select a file first", false},
      {"j", true, backups / "a.conf.confbak is the backup of " + namesake, false},
      {"j", false, "rollback cancelled", true},
      {"j", true, "rollback failed: " + fifo + ": not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ui.keys.push_back('x');
    ui.type(c.keys);
    ui.questions.clear();
    ui.answers = {c.answer};
    ui.command("rb");
    press_all(stowly, ui);
    EXPECT_TRUE(message(stowly).ends_with(c.said)) << message(stowly);
    EXPECT_EQ(ui.questions.size(), c.asked ? 1u : 0u);
  }
  std::filesystem::remove(backups / "a.conf.confbak");
  ui.keys.push_back('x');
  ui.type("g");
  ui.type("j");
  ui.questions.clear();
  ui.command("rb");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly),
            "no backup found in /tmp");  // where users look, whatever the test's folder
  EXPECT_TRUE(ui.questions.empty());

  write_config({}, "\"groups\": {}");
  app::Stowly empty = make();
  ui.command("rb");
  press_all(empty, ui);
  EXPECT_EQ(message(empty), "nothing selected");
}

TEST_F(AppTest, RollingBackConfigJsonTakesItBackIn) {
  write_config({config_file()});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  ui.keys.push_back(keys::ENTER);  // backs config.json up as it is now
  press_all(stowly, ui);
  ui.command("ag zz-later");  // listed after "ungrouped", so the selection stays on the file
  press_all(stowly, ui);
  ASSERT_NE(stowly.saved().groups.find("zz-later"), nullptr);
  ui.command("rb");
  ui.answers = {true};
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "rolled back config.json!");
  EXPECT_EQ(stowly.saved().groups.find("zz-later"), nullptr);
  // The next change keeps the restore rather than writing the old memory back.
  ui.keys.push_back('x');
  ui.command("ag next");
  press_all(stowly, ui);
  EXPECT_EQ(read_file(config_file()).find("\"zz-later\""), std::string::npos);
}

// ---- the diff

TEST_F(AppTest, DiffRefusalsAndAnswers) {
  const std::string file = home.file("d.conf");
  write_file(file, "one\ntwo\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  ui.command("diff");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "no backup found in /tmp");

  ASSERT_TRUE(safety::save_backup(file, backups.path()));
  ui.keys.push_back('x');
  ui.command("diff");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "no changes since the backup");

  write_file(file, std::string("bin\0ary", 7));
  ui.keys.push_back('x');
  ui.command("diff");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "binary files differ");

  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ui.keys.push_back('x');
  ui.command("diff");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "diff failed: " + file + ": not a regular file");
}

TEST_F(AppTest, DiffScreenThenRRollsBack) {
  const std::string file = home.file("d.conf");
  write_file(file, "one\ntwo\n");
  write_config({file});
  ASSERT_TRUE(safety::save_backup(file, backups.path()));
  write_file(file, "one\nthree\n");
  app::Stowly stowly = make();
  FakeUi ui;
  ui.diff_actions = {dialogs::DiffScreen::Action::back, dialogs::DiffScreen::Action::roll_back};
  ui.answers = {true};
  ui.type("j");
  ui.command("diff");  // looked at, then back
  ui.command("diff");  // r, then y
  press_all(stowly, ui);
  ASSERT_EQ(ui.diffs_shown.size(), 2u);
  for (const std::string& shown : ui.diffs_shown) {
    EXPECT_EQ(shown.rfind(" diff " + file + "| backup ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" \xE2\x86\x92 now   +1 \xE2\x88\x92"
                         "1"),
              std::string::npos)
        << shown;
  }
  EXPECT_EQ(ui.questions, std::vector<std::string>{"rollback d.conf?"});
  EXPECT_EQ(message(stowly), "rolled back d.conf!");
  EXPECT_EQ(read_file(file), "one\ntwo\n");
}

}  // namespace

namespace {

// ---- the history of every version

class HistoryTest : public AppTest {
 protected:
  // Opens the file once in an editor that writes `content` into it.
  void edit(app::Stowly& stowly, FakeUi& ui, const std::string& content) {
    ui.edits_to(content);
    ui.keys.push_back(keys::ENTER);
    press_all(stowly, ui);
  }
};

TEST_F(HistoryTest, LogRefusalsSayWhy) {
  const std::string file = home.file("a.conf");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "select a file first");
  ui.keys.push_back('x');
  ui.type("j");
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "no history of a.conf");

  // A store that cannot be read is said, and left as it is.
  write_file(home.file("state/history.git"), "not a repository");
  ui.keys.push_back('x');
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly).rfind("history unreadable: " + history_store(), 0), 0u)
      << message(stowly);
  EXPECT_EQ(read_file(history_store()), "not a repository");
  EXPECT_TRUE(ui.histories_shown.empty());
}

// A file opened three times can be brought back to each earlier version once the /tmp
// backups are gone, and a restore can itself be undone from the same screen.
TEST_F(HistoryTest, EveryEarlierVersionComesBack) {
  const std::string file = home.file("a.conf");
  write_file(file, "zero\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "one\n");
  edit(stowly, ui, "one\ntwo\n");
  edit(stowly, ui, "three\n");
  ASSERT_EQ(::unlink(safety::backup_path_for(file, backups.path()).c_str()), 0);

  using Action = dialogs::HistoryScreen::Action;
  // Newest first: after edit (three), after edit (one two), after edit (one), before edit.
  ui.history_actions = {{3, Action::restore}, {0, Action::back}};
  ui.answers = {true};
  ui.command("log");
  press_all(stowly, ui);
  // The screen comes back after the restore, its new "restored" row on top and selected.
  ASSERT_EQ(ui.histories_shown.size(), 2u);
  const view::Frame& after = ui.histories_shown.back();
  EXPECT_NE(after[3].text.find("  restored "), std::string::npos) << after[3].text;
  EXPECT_EQ(after[3].role, view::Role::highlight);
  const view::Frame& frame = ui.histories_shown.front();
  EXPECT_EQ(frame[0].text, " history " + file);
  EXPECT_EQ(frame[1].text.rfind(" 4 versions since ", 0), 0u) << frame[1].text;
  EXPECT_NE(frame[3].text.find("  after edit       6.0B  +1 \xE2\x88\x92"
                               "2"),
            std::string::npos)
      << frame[3].text;
  EXPECT_NE(frame[6].text.find("  before edit      5.0B  +1 \xE2\x88\x92"
                               "0"),
            std::string::npos)
      << frame[6].text;
  EXPECT_EQ(frame[3].role, view::Role::highlight);
  EXPECT_EQ(frame.back().text.rfind(" version 4 of 4 \xE2\x96\x8C Enter diff with now", 0), 0u);
  ASSERT_EQ(ui.questions.size(), 1u);
  // Named to the second, as the rows name it.
  // " to YYYY-MM-DD HH:MM:SS" then "?" or "!" at the end.
  const auto to_the_second = [](const std::string& text) {
    constexpr std::string_view SHAPE = " to 0000-00-00 00:00:00";
    if (text.size() < SHAPE.size() + 1 || (text.back() != '?' && text.back() != '!')) return false;
    const std::string_view tail(text.data() + text.size() - 1 - SHAPE.size(), SHAPE.size());
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
      const bool digit = tail[i] >= '0' && tail[i] <= '9';
      if (SHAPE[i] == '0' ? !digit : tail[i] != SHAPE[i]) return false;
    }
    return true;
  };
  EXPECT_EQ(ui.questions[0].rfind("restore a.conf to ", 0), 0u) << ui.questions[0];
  EXPECT_TRUE(to_the_second(ui.questions[0])) << ui.questions[0];
  EXPECT_EQ(message(stowly).rfind("restored a.conf to ", 0), 0u) << message(stowly);
  EXPECT_TRUE(to_the_second(message(stowly))) << message(stowly);
  EXPECT_EQ(read_file(file), "zero\n");

  // Each restore puts "restored" on top; what it replaced equals the newest version, so
  // nothing more is kept.
  for (const char* content : {"one\n", "one\ntwo\n"}) {
    ui.keys.push_back('x');
    ui.history_actions = {{3, Action::restore}, {0, Action::back}};
    ui.answers = {true};
    ui.command("log");
    press_all(stowly, ui);
    EXPECT_EQ(read_file(file), content) << message(stowly);
  }
  // A change made outside is kept as "before restore", so the restore can be undone.
  write_file(file, "changed by hand\n");
  ui.keys.push_back('x');
  ui.history_actions = {{0, Action::restore}, {0, Action::back}};
  ui.answers = {true};
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(read_file(file), "one\ntwo\n");
  const common::Result<std::vector<history::Version>> versions =
      history::Store(history_store()).versions(file);
  ASSERT_TRUE(versions) << versions.message();
  std::vector<std::string> events;
  for (const history::Version& v : *versions) events.emplace_back(history::event_name(v.event));
  EXPECT_EQ(events, (std::vector<std::string>{"restored", "before restore", "restored", "restored",
                                              "restored", "after edit", "after edit", "after edit",
                                              "before edit"}));
  ui.keys.push_back('x');
  ui.history_actions = {{1, Action::restore}, {0, Action::back}};
  ui.answers = {true};
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(read_file(file), "changed by hand\n");

  // Declined: nothing changes, and the screen stays where the question was asked.
  ui.keys.push_back('x');
  ui.histories_shown.clear();
  ui.history_actions = {{0, Action::restore}, {0, Action::back}};
  ui.answers = {false};
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(ui.histories_shown.size(), 2u);
  EXPECT_EQ(message(stowly), "");
  EXPECT_EQ(read_file(file), "changed by hand\n");
}

TEST_F(HistoryTest, DiffsWithNowAndWithThePreviousVersion) {
  const std::string file = home.file("a.conf");
  write_file(file, "zero\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "zero\none\n");
  write_file(file, "now\n");

  using Action = dialogs::HistoryScreen::Action;
  ui.history_actions = {{1, Action::diff_with_now},
                        {0, Action::diff_with_previous},
                        {1, Action::diff_with_previous},
                        {0, Action::back}};
  ui.diff_actions = {dialogs::DiffScreen::Action::back, dialogs::DiffScreen::Action::back,
                     dialogs::DiffScreen::Action::back};
  ui.command("log");
  press_all(stowly, ui);
  ASSERT_EQ(ui.diffs_shown.size(), 3u);
  const std::string arrow = " \xE2\x86\x92 ";
  EXPECT_NE(ui.diffs_shown[0].find(arrow + "now   +1 \xE2\x88\x92"
                                           "1"),
            std::string::npos)
      << ui.diffs_shown[0];
  EXPECT_NE(ui.diffs_shown[1].find("   +1 \xE2\x88\x92"
                                   "0"),
            std::string::npos)
      << ui.diffs_shown[1];
  // The first version: every line added.
  EXPECT_NE(ui.diffs_shown[2].find("nothing" + arrow), std::string::npos) << ui.diffs_shown[2];
  EXPECT_NE(ui.diffs_shown[2].find("   +1 \xE2\x88\x92"
                                   "0"),
            std::string::npos)
      << ui.diffs_shown[2];
  EXPECT_EQ(message(stowly), "");
}

// Esc at the progress line stops the opening in the record before the editor too, whether
// the record is writing the content or waiting for another window's hold on the store.
TEST_F(HistoryTest, EscDuringTheRecordOrItsWaitCancelsTheOpening) {
  const std::string file = home.file("a.conf");
  write_file(file, "one\n");
  write_config({file});
  for (const safety::Stage stage : {safety::Stage::recording, safety::Stage::waiting}) {
    SCOPED_TRACE(static_cast<int>(stage));
    common::UniqueFd held;
    if (stage == safety::Stage::waiting) {
      // Another window holds the store.
      ASSERT_TRUE(history::Store(history_store()).record(file, "zero\n", history::Event::added));
      held = common::UniqueFd(::open((history_store() + "/stowly.lock").c_str(), O_RDWR));
      ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    }
    app::Stowly stowly = make();
    FakeUi ui;
    ui.on_progress = [stage](safety::Stage now, std::uint64_t, std::uint64_t) {
      return now != stage;
    };
    ui.type("j");
    ui.keys.push_back(keys::ENTER);
    press_all(stowly, ui);
    EXPECT_EQ(message(stowly), "opening cancelled");
    EXPECT_TRUE(ui.programs_run.empty());
    ASSERT_FALSE(ui.stages.empty());
    EXPECT_EQ(ui.stages.back(), stage);
    // The opening kept nothing in the history.
    auto versions = history::Store(history_store()).versions(file);
    EXPECT_EQ(versions ? versions->size() : 0u, stage == safety::Stage::waiting ? 1u : 0u);
  }
}

// Makes the lock file `lock` (or folder) look left three days ago.
void leave_old(const std::string& lock) {
  const timespec when[2] = {{std::time(nullptr) - 3 * 86400, 0},
                            {std::time(nullptr) - 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
}

// An old lock file in the store, which another program may hold, is asked about before each
// record; kept, it is said after the editor, and a restore gives it as its cause.
TEST_F(HistoryTest, ALockFileInTheWayIsSaid) {
  const std::string file = home.file("a.conf");
  write_file(file, "one\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "two\n");
  ASSERT_EQ(message(stowly), "");
  const std::string name = history::host_branch() + ".lock";
  const std::string lock = history_store() + "/" + name;
  ASSERT_TRUE(std::filesystem::create_directory(lock));
  leave_old(lock);
  const std::string left = name + " is in the way, left 3 days ago";
  const std::string in_the_way = "history not recorded: " + left;
  const std::string question = left + "; a git that still runs may hold it: remove it?";
  ui.answers = {false};
  edit(stowly, ui, "three\n");
  EXPECT_EQ(message(stowly), in_the_way);
  EXPECT_EQ(ui.questions, std::vector<std::string>{question});
  EXPECT_EQ(ui.asked_whole, std::vector<bool>{true});  // what is in the way is never cut off

  ui.keys.push_back('x');
  ui.history_actions = {{1, dialogs::HistoryScreen::Action::restore},
                        {0, dialogs::HistoryScreen::Action::back}};
  ui.answers = {true, false};
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly),
            "restore failed: the content now could not be kept first: " + in_the_way);
  EXPECT_EQ(read_file(file), "three\n");
}

// Told yes, the old lock file goes and the record is made; one made moments ago is waited
// for on the progress line, and Esc there stops the record, which says so.
TEST_F(HistoryTest, AnOldLockFileGoesOnTheUsersWordAndAYoungOneIsWaitedFor) {
  const std::string file = home.file("a.conf");
  write_file(file, "one\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "two\n");
  const std::string lock = history_store() + "/" + history::host_branch() + ".lock";
  write_file(lock, "");
  leave_old(lock);
  ui.answers = {true};
  edit(stowly, ui, "three\n");
  EXPECT_EQ(message(stowly), "");
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(history::Store(history_store()).versions(file)->size(), 3u);

  write_file(lock, "");
  ui.on_progress = [](safety::Stage stage, std::uint64_t, std::uint64_t) {
    return stage != safety::Stage::waiting_for_lock;
  };
  edit(stowly, ui, "four\n");
  EXPECT_EQ(message(stowly),
            "history not recorded: waiting for " + history::host_branch() + ".lock cancelled");
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_EQ(history::Store(history_store()).versions(file)->size(), 3u);
}

// Edits pack the history once loose objects pile up, and a failure there is said like any
// other: here a loose object of the first version, cut short, which packing would read.
TEST_F(HistoryTest, APackingThatFailsAfterAnEditIsSaid) {
  const std::string file = home.file("a.conf");
  write_file(file, "0\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "1\n");
  ASSERT_EQ(message(stowly), "");
  git_oid first{};
  ASSERT_EQ(git_odb_hash(&first, "0\n", 2, GIT_OBJECT_BLOB), 0);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &first);
  const std::string object =
      history_store() + "/objects/" + std::string(hex, 2) + "/" + std::string(hex + 2);
  const std::string whole = read_file(object);
  ::chmod(object.c_str(), 0600);
  write_file(object, whole.substr(0, whole.size() / 2));

  std::string said;
  for (int edits = 2; edits < 40 && said.empty(); ++edits) {
    edit(stowly, ui, std::to_string(edits) + "\n");
    said = message(stowly);
  }
  EXPECT_EQ(said, "history not packed: " + history_store() + ": the object " + hex +
                      " is damaged (" + object + ")");
  EXPECT_EQ(read_file(object), whole.substr(0, whole.size() / 2));
}

// A content the history cannot keep (over 64 MiB) is replaced by a rollback only on the
// user's word: no keeps it as it is.
TEST_F(HistoryTest, ARollbackOfWhatTheHistoryCannotKeepAsksFirst) {
  const std::string file = home.file("big.conf");
  const std::string big(history::MAX_CONTENT + 1, '\0');
  write_config({file});
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    write_file(file, "as backed up\n");
    ASSERT_TRUE(safety::save_backup(file, backups.path()));
    write_file(file, big);
    app::Stowly stowly = make();
    FakeUi ui;
    ui.answers = {true, yes};
    ui.type("j");
    ui.command("rb");
    press_all(stowly, ui);
    EXPECT_EQ(ui.questions.back(),
              "big.conf's content now cannot be kept (over 64 MiB): roll back anyway?");
    EXPECT_EQ(message(stowly), yes ? "rolled back big.conf!" : "rollback cancelled");
    EXPECT_EQ(read_file(file).size(), yes ? 13u : big.size());
  }
}

// A link of another user's at the file is refused before anything is read through it: what
// stands behind it is never kept in this user's history.
TEST_F(HistoryTest, ARestoreThroughAnotherUsersLinkKeepsNothingBehindIt) {
  NEEDS(::geteuid() == 0, "giving a link to another user needs root");
  const std::string file = home.file("a.conf");
  const std::string behind = home.file("someone-elses");
  write_file(file, "one\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "two\n");
  write_file(behind, "not yours to keep\n");
  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_EQ(::symlink(behind.c_str(), file.c_str()), 0);
  ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
  ui.history_actions = {{1, dialogs::HistoryScreen::Action::restore}};
  ui.answers = {true};
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly),
            "restore failed: " + file + ": link owned by another user (uid 65534)");
  EXPECT_EQ(history::Store(history_store()).versions(file)->size(), 2u);
  EXPECT_EQ(read_file(behind), "not yours to keep\n");
}

// What a rollback or a restore wrote but the history could not keep is said with it: the file
// is right, and the user learns that the history records nothing for now.
TEST_F(HistoryTest, ARollbackOrRestoreTheHistoryCouldNotKeepSaysSo) {
  const std::string rolled = home.file("a.conf");
  const std::string restored = home.file("b.conf");
  write_file(rolled, "one\n");
  write_file(restored, "one\n");
  write_config({rolled, restored});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "two\n");
  ui.type("j");
  edit(stowly, ui, "two\n");
  // Each file now holds its newest version, so keeping it first writes nothing; what fails is
  // the record of the content put back.
  const std::string name = history::host_branch() + ".lock";
  const std::string lock = history_store() + "/" + name;
  ASSERT_TRUE(std::filesystem::create_directory(lock));
  leave_old(lock);
  const std::string unkept = " (not kept in history: " + name + " is in the way, left 3 days ago)";

  ui.type("k");
  ui.command("rb");
  ui.answers = {true, false};  // rollback, and no to removing the lock
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "rolled back a.conf!" + unkept);
  EXPECT_EQ(read_file(rolled), "one\n");

  ui.keys.push_back('x');
  ui.type("j");
  ui.history_actions = {{1, dialogs::HistoryScreen::Action::restore},
                        {0, dialogs::HistoryScreen::Action::back}};  // before edit
  ui.answers = {true, false};
  ui.command("log");
  press_all(stowly, ui);
  const std::string said = message(stowly);
  EXPECT_EQ(said.rfind("restored b.conf to ", 0), 0u) << said;
  EXPECT_TRUE(said.ends_with("!" + unkept)) << said;
  EXPECT_EQ(read_file(restored), "one\n");
}

// Where the history cannot note whose backup was written, the opening says so: on a /tmp
// without user attributes that note is what tells it from another file's backup.
TEST_F(HistoryTest, ABackupTheHistoryCouldNotNoteIsSaid) {
  const std::string file = home.file("a.conf");
  write_file(file, "one\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  edit(stowly, ui, "two\n");
  ASSERT_EQ(message(stowly), "");
  const std::string record = history_store() + "/stowly-backups";
  write_file(record, "damaged");
  edit(stowly, ui, "three\n");
  EXPECT_EQ(message(stowly), "backup of a.conf not noted in history: " + record +
                                 ": damaged, so it is left as it is");
  EXPECT_EQ(read_file(record), "damaged");
  EXPECT_EQ(read_file(file), "three\n");
}

// On a /tmp that keeps no user attributes the backup cannot say whose it is; the history's
// record of it still does.
TEST_F(HistoryTest, TheSameNameGuardHoldsWithoutAttributes) {
  const std::string mine = home.file("ssh/config");
  const std::string other = home.file("i3/config");
  write_file(mine, "mine\n");
  write_file(other, "other\n");
  write_config({mine, other});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");  // equal names keep their stored order: ssh/config first
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  ASSERT_EQ(stowly.saved().last_opened, mine);
  const std::string backup = safety::backup_path_for(mine, backups.path());
  ASSERT_EQ(::removexattr(backup.c_str(), safety::SOURCE_ATTRIBUTE), 0);
  ui.type("j");
  ui.command("rb");
  ui.answers = {true};
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "rollback failed: " + backup + " is the backup of " + mine);
  ui.keys.push_back('x');
  ui.command("diff");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "diff failed: " + backup + " is the backup of " + mine);
  EXPECT_EQ(read_file(other), "other\n");
}

// What a rollback or a restore replaces is kept first, even when another program wrote it
// and whatever the backups setting says; so is what they put there.
TEST_F(HistoryTest, RollbackAndRestoreKeepWhatTheyReplace) {
  const std::string file = home.file("a.conf");
  write_file(file, "opened\n");
  write_config({file});
  {
    app::Stowly stowly = make();
    FakeUi ui;
    ui.type("j");
    ui.keys.push_back(keys::ENTER);  // the editor changes nothing
    press_all(stowly, ui);
    write_file(file, "written by another program\n");
    ui.command("rb");
    ui.answers = {true};
    press_all(stowly, ui);
    EXPECT_EQ(message(stowly), "rolled back a.conf!");
    EXPECT_EQ(read_file(file), "opened\n");
  }
  history::Store store(history_store());
  const auto events_and_contents = [&] {
    std::vector<std::pair<std::string, std::string>> found;
    const common::Result<std::vector<history::Version>> versions = store.versions(file);
    EXPECT_TRUE(versions) << versions.message();
    for (const history::Version& version : versions.value()) {
      const common::Result<std::string> content = store.read(version.commit, file);
      EXPECT_TRUE(content) << content.message();
      found.emplace_back(history::event_name(version.event), content.value());
    }
    return found;
  };
  using Kept = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(events_and_contents(), (Kept{{"rolled back", "opened\n"},
                                         {"before rollback", "written by another program\n"},
                                         {"before edit", "opened\n"}}));

  // Backups off: a restore still keeps the content it replaces, and the one it writes.
  write_config({file}, "\"settings\": {\"rollback\": false}");
  write_file(file, "by hand, backups off\n");
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  ui.history_actions = {{1, dialogs::HistoryScreen::Action::restore},
                        {0, dialogs::HistoryScreen::Action::back}};
  ui.answers = {true};
  ui.command("log");
  press_all(stowly, ui);
  EXPECT_EQ(read_file(file), "written by another program\n") << message(stowly);
  const Kept kept = events_and_contents();
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0],
            (std::pair<std::string, std::string>{"restored", "written by another program\n"}));
  EXPECT_EQ(kept[1],
            (std::pair<std::string, std::string>{"before restore", "by hand, backups off\n"}));
}

// Where what the file holds now cannot be kept, `:rb` leaves it alone and says why.
TEST_F(HistoryTest, RollbackRefusesWhenTheContentNowCannotBeKept) {
  const std::string file = home.file("a.conf");
  write_file(file, "opened\n");
  write_config({file});
  app::Stowly stowly = make();
  FakeUi ui;
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  write_file(file, "only here\n");
  std::filesystem::remove_all(history_store());
  write_file(history_store(), "not a repository");
  ui.command("rb");
  ui.answers = {true};
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly).rfind(
                "rollback failed: the content now could not be kept first: " + history_store(), 0),
            0u)
      << message(stowly);
  EXPECT_EQ(read_file(file), "only here\n");
}

// A restore in place (the file has a second hard link) that a kill cut short is finished by
// the next start, before the list shows, and said: from the backup the entry keeps, though
// /tmp lost it since.
TEST_F(HistoryTest, AnInterruptedRestoreIsFinishedAtTheNextStart) {
  const std::string file = home.file("a.conf");
  write_file(file, "the backup's content\n");
  ASSERT_EQ(::link(file.c_str(), (home / "second-name").c_str()), 0);
  write_config({file});
  {
    app::Stowly stowly = make();
    FakeUi ui;
    ui.type("j");
    ui.keys.push_back(keys::ENTER);  // backs it up
    press_all(stowly, ui);
  }
  const std::string backup = safety::backup_path_for(file, backups.path());
  const std::string content = "the backup's content\n";
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // As a kill leaves it: the entry durable, the file half written.
  const std::string journal = home / "state/journal";
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  write_file(journal + "/cut.entry",
             safety::encode_entry(
                 {file, info.st_dev, info.st_ino, 21, safety::ContentSource{backup, crc, 21, ""}}) +
                 read_file(backup));
  write_file(file, "the backup's cXXXXXXX\nand more of the new one\n");
  ASSERT_EQ(::unlink(backup.c_str()), 0);

  app::Stowly stowly = make();
  EXPECT_EQ(message(stowly), "finished restoring a.conf after an interruption");
  EXPECT_EQ(read_file(file), "the backup's content\n");
  EXPECT_EQ(read_file(home / "second-name"), "the backup's content\n");
  EXPECT_FALSE(common::exists(journal + "/cut.entry"));
}

// Two windows: a file the other window moved or stopped tracking is neither moved again
// (listed twice) nor tracked again.
TEST_F(AppTest, AFileAnotherWindowMovedOrRemovedIsLeftWhereItIs) {
  write_config({"/x/a.conf", "/x/b.conf"});
  app::Stowly first = make();
  app::Stowly second = make();
  FakeUi ui;
  ui.type("j");  // a.conf in both windows
  press_all(first, ui);
  ui.type("j");
  ui.command("mg elsewhere");
  press_all(second, ui);
  ui.command("mg mine");
  press_all(first, ui);
  EXPECT_EQ(message(first), "a.conf was changed in another window");
  const auto on_disk = [&] {
    const common::Result<store::SavedState> loaded = store::load_data(first.paths());
    EXPECT_TRUE(loaded) << loaded.message();
    return loaded.value();
  };
  EXPECT_EQ(on_disk().groups.find("mine"), nullptr);
  EXPECT_EQ(*on_disk().groups.find("elsewhere"), store::FileList{"/x/a.conf"});
  EXPECT_EQ(first.saved(), on_disk());  // the window shows the groups as they are now

  // Both now list elsewhere/, a.conf, ungrouped/, b.conf.
  ui.keys.push_back('x');
  ui.type("jj");
  press_all(first, ui);
  ui.type("jj");
  press_all(second, ui);
  ui.command("rm");
  press_all(second, ui);
  ui.command("mg mine");
  press_all(first, ui);
  EXPECT_EQ(message(first), "b.conf was changed in another window");
  EXPECT_EQ(on_disk().groups.find("mine"), nullptr);
  EXPECT_EQ(*on_disk().groups.find("ungrouped"), store::FileList{});
}

}  // namespace

// ---- the check of an edited file

class CheckTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    write_file(file, BEFORE);
    write_config({file});
  }
  std::vector<history::Event> events(app::Stowly& stowly) {
    std::vector<history::Event> out;
    const common::Result<std::vector<history::Version>> versions = stowly.history().versions(file);
    if (!versions) return out;
    for (const history::Version& version : *versions) out.push_back(version.event);
    return out;
  }
  static constexpr const char* BEFORE = "x=1\n";
  static constexpr const char* BROKEN = "x=1\nif true; then\n";
  const std::string file = home.file(".bashrc");
};

TEST_F(CheckTest, EditAgainOpensTheEditorAtTheErrorLineUntilTheCheckPasses) {
  app::Stowly stowly = make();
  FakeUi ui;
  int runs = 0;
  ui.program = [&](const std::string&, const std::string& path) {
    write_file(path, ++runs == 1 ? BROKEN : "x=1\nif true; then :; fi\n");
    return common::Status();
  };
  ui.choices = {'e'};
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0],
            ".bashrc fails its check (bash): line 3: syntax error: unexpected end of file"
            " \xE2\x80\x94 e edit again, r roll back this edit, k keep it");
  EXPECT_EQ(ui.lines_run, (std::vector<long>{0, 3}));
  EXPECT_EQ(message(stowly), "");
  EXPECT_TRUE(stowly.list().checks.empty());
  EXPECT_EQ(events(stowly), (std::vector{history::Event::after_edit, history::Event::before_edit}));
}

TEST_F(CheckTest, RollBackLeavesThePreEditContentAndKeepsTheEdit) {
  app::Stowly stowly = make();
  FakeUi ui;
  ui.edits_to(BROKEN);
  ui.choices = {'r'};
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(read_file(file), BEFORE);
  EXPECT_EQ(message(stowly), "rolled back .bashrc!");
  EXPECT_EQ(events(stowly),
            (std::vector{history::Event::rolled_back, history::Event::before_rollback,
                         history::Event::before_edit}));
  const common::Result<std::vector<history::Version>> versions = stowly.history().versions(file);
  ASSERT_TRUE(versions && versions->size() == 3);
  EXPECT_EQ(*stowly.history().read((*versions)[1].commit, file), BROKEN);
}

TEST_F(CheckTest, KeepItSaysSoMarksTheRowAndTheHistory) {
  app::Stowly stowly = make();
  FakeUi ui;
  ui.edits_to(BROKEN);
  ui.choices = {'k'};
  ui.type("j");
  ui.keys.push_back(keys::ENTER);
  press_all(stowly, ui);
  EXPECT_EQ(read_file(file), BROKEN);
  EXPECT_EQ(message(stowly), "kept .bashrc, which fails its check");
  EXPECT_EQ(stowly.list().checks.at(file),
            (view::CheckNote{true,
                             "fails its check (bash): line 3: syntax error: unexpected end "
                             "of file"}));
  EXPECT_EQ(events(stowly),
            (std::vector{history::Event::kept_failing, history::Event::before_edit}));

  // :check finds it again, and forgets it once it is mended.
  ui.keys.push_back('x');
  ui.command("check");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "1 file checked, 1 fail: .bashrc");
  write_file(file, BEFORE);
  ui.keys.push_back('x');
  ui.command("check");
  press_all(stowly, ui);
  EXPECT_EQ(message(stowly), "1 file checked, 0 fail");
  EXPECT_TRUE(stowly.list().checks.empty());
}

TEST_F(CheckTest, AnUnchangedOrPassingEditAsksNothing) {
  for (const char* content : {BEFORE, "y=2\n"}) {
    app::Stowly stowly = make();
    FakeUi ui;
    ui.edits_to(content);
    ui.type("j");
    ui.keys.push_back(keys::ENTER);
    press_all(stowly, ui);
    EXPECT_TRUE(ui.questions.empty()) << content;
    EXPECT_EQ(message(stowly), "") << content;
  }
}
