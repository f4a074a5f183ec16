// Root's files: who may read and write what, what each key does to them for a user with sudo,
// the fill step sudo runs as that user, and what the README's sudoers lines grant.

#include "safety/sudo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../needs.h"
#include "../sudoers_rule.h"
#include "app/stowly.h"
#include "common/keys.h"
#include "fake_ui.h"
#include "history/store.h"
#include "test_support.h"

namespace {

namespace keys = common::keys;
using safety::Access;
using test_support::FakeUi;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Compared as text with what `id -u` printed in the editor script, and given as both owner and
// group when files are handed over.
constexpr uid_t NOBODY = 65534;

// ---- who may read and write what

TEST(SudoAccess, WhoMayReadAndWriteWhat) {
  struct Case {
    const char* what;
    // As the table fills it: whether the file is there, whether the user can read it, whether they
    // can write it, and the owner's uid.
    safety::FileAccess file;
    uid_t user;
    Access access;
  };
  // A file that can be read but not written goes through sudo whoever owns it. One that can't be
  // read is root_only when its owner is 0, while another user's stays direct. A missing file and a
  // user who is root are direct too, so uid 0 with {true, false, false, 0} gives direct where uid
  // 1000 gives root_only.
  const Case cases[] = {
      {"the user's own file", {true, true, true, 1000}, 1000, Access::direct},
      {"root's 0644 file", {true, true, false, 0}, 1000, Access::through_sudo},
      {"another user's 0644 file", {true, true, false, 1001}, 1000, Access::through_sudo},
      {"root's 0600 file", {true, false, false, 0}, 1000, Access::root_only},
      {"another user's 0600 file: as always", {true, false, false, 1001}, 1000, Access::direct},
      {"a file that is not there yet", {false, false, false, 0}, 1000, Access::direct},
      {"root's 0666 file", {true, true, true, 0}, 1000, Access::direct},
      {"anything, for root itself", {true, false, false, 0}, 0, Access::direct},
      {"behind root's 0700 folder", {true, false, false, 0}, 1000, Access::root_only},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safety::access_for(c.file, c.user), c.access) << c.what;
  }
}

// ---- what each key does, as a user with sudo

bool sudo_installed() {
  return std::filesystem::exists("/usr/bin/sudo") || std::filesystem::exists("/bin/sudo");
}

// Runs `body` in a child as the unprivileged user and gives what it returned.
std::string as_nobody(const std::function<std::string()>& body) {
  // The change of user happens in a forked child, so the test process stays root and can look at
  // the files afterwards. What the child changes in its memory, environment and descriptors is
  // lost with it: the returned text is the one thing that comes back through the pipe, beside the
  // files it wrote.
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    std::string out;
    if (!test_support::become_nobody()) {
      out = "could not become nobody";
    } else {
      // An exception must not leave this block: it would unwind into the child's copy of the test
      // runner, which would carry on as a second run.
      try {
        out = body();
      } catch (const std::exception& error) {
        out = std::string("threw: ") + error.what();
      }
    }
    // The child then leaves by _exit, which runs no destructors of the fixture's objects and no
    // exit handlers; those belong to the parent.
    [[maybe_unused]] const ssize_t wrote = ::write(ends[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[4096];
  // Reading to the end comes before waitpid: a child with more to say than the pipe holds would
  // otherwise block in its write while the parent waits for it. The end is seen because the parent
  // has closed its own write end.
  ssize_t got = 0;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(ends[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// Two trees and a sudoers rule for the tests that need real sudo. `home` belongs to nobody,
// `root_files` to root, and the rule lets nobody sudoedit what lies in two of root's folders. A
// test sets up root's files in its own process, runs stowly inside as_nobody, then checks the
// results as root again.
class SudoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything is written: without root neither the chowns nor the rule could work.
    NEEDS(::geteuid() == 0, "needs root, to write a sudoers rule and become nobody");
    NEEDS(sudo_installed(), "sudo is not installed (scripts/install-deps brings it)");
    ASSERT_TRUE(home.ok() && root_files.ok());
    home.folder(".config/stowly");
    home.folder("backups");
    // The rule below names "allowed" and "locked" but not "refused", so sudo wants a password for
    // a file there, and the refusal can be tested.
    std::filesystem::create_directories(root_files / "allowed");
    std::filesystem::create_directories(root_files / "refused");
    // As /etc/wireguard: the user may not even look inside.
    std::filesystem::create_directories(root_files / "locked");
    ::chmod((root_files / "locked").c_str(), 0700);
    std::filesystem::create_directories(root_files / "bin");
    // Appends, so what the file held stays in it, and logs who ran it.
    editor = root_files / "bin/edit";
    write_file(editor,
               "#!/bin/sh\nid -u >> " + home / "editor.log" + "\nprintf 'edited\\n' >> \"$1\"\n");
    ::chmod(editor.c_str(), 0755);
    // Hands over what was made so far, with the home folder itself after the loop, so that the
    // editor script, running as nobody, can create editor.log there. Whatever a test adds to
    // `home` as root later needs its own chown.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      ::lchown(entry.path().c_str(), NOBODY, NOBODY);
    }
    ::chown(home.path().c_str(), NOBODY, NOBODY);
    // NOPASSWD, since no one is there to type a password.
    rule.emplace("nobody ALL=(root) NOPASSWD: sudoedit " + root_files / "allowed/*" +
                 ", sudoedit " + root_files / "locked/*");
  }

  // A file of root's with `content` and `mode`.
  std::string root_file(const std::string& relative, const std::string& content, mode_t mode) {
    // The folder must be one SetUp made. Call this outside as_nobody, where the process is root,
    // so that the file is root's; the chmod after the write makes the mode exact whatever the
    // umask.
    const std::string path = root_files / relative;
    write_file(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string history_store() const { return home / "state/history.git"; }

  // A stowly of nobody's that tracks `file`, in the child.
  app::Stowly make(const std::string& file) const {
    // Replaces the config, so a stowly made for one case doesn't list the file of the case before.
    // Written in the child, the config belongs to nobody.
    write_file(home / ".config/stowly/config.json",
               "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}}");
    return app::Stowly(app::Places{home.path(), home / "backups", history_store(), STOWLY_BINARY});
  }

  // Empty when no message is up, which the tests take as "nothing to report".
  static std::string message(const app::Stowly& stowly) {
    return stowly.list().popup_message.value_or("");
  }
  // Answers, picks and history actions must be queued in `ui` before this runs, as questions come
  // up while the keys are handled.
  static void press_all(app::Stowly& stowly, FakeUi& ui) {
    while (!ui.keys.empty()) stowly.handle_key(ui.read_key(), ui);
  }

  TempFolder home;
  TempFolder root_files;
  std::string editor;
  // Empty until SetUp has passed its checks. Declared after the folders, it is destroyed before
  // them, so the rule goes while the paths it names still exist.
  std::optional<SudoersRule> rule;
};

// Runs a table of cases, one fresh file of root's for each. The child presses the keys and returns
// the last message; the parent then compares message, content, owner, mode and the editor's log.
// The cases share one home, and with it the history store, the backups and the leftover copy
// planted before the loop.
TEST_F(SudoTest, WhatEachKeyDoesToRootsFiles) {
  using Action = dialogs::HistoryScreen::Action;
  struct Case {
    const char* what;
    // "allowed" and "locked" (0700): the sudoers rule lets nobody edit what they hold
    const char* folder;
    mode_t mode;
    // Gives :rb a backup and :log an older version to go back to. In the "refused" folder this
    // edit fails too, so the file still holds the original when :rb is tried.
    bool edit_first;  // Enter, and an edit through sudo, before the key
    const char* key;  // "enter", or a command: "rb", "restore" (from :log), "diff", "log"
    std::deque<bool> answers;
    const char* path_variable;  // PATH while stowly runs; nothing: as it is
    // Empty means that no message may be up at the end.
    std::string message;        // the message after the key; "NAME" stands for the base name
    bool message_is_prefix;
    std::string content;  // what the file holds at the end
  };
  // The editor script appends one line, so `edited` shows both that the edit arrived and that the
  // old content was in the copy the editor got.
  const std::string original = "original\n";
  const std::string edited = "original\nedited\n";
  // Take ":rb puts the backup back": the file starts as "original", the first Enter makes it
  // "original, edited", then :rb with the answer yes brings back "original". In the cases with
  // mode 0600, :rb, :diff and :log have no answers queued, because they should end with the
  // message and ask nothing.
  const std::vector<Case> cases = {
      {"Enter on root's 0644 file edits it through sudo",
       "allowed",
       0644,
       false,
       "enter",
       {},
       nullptr,
       "",
       false,
       edited},
      {":rb puts the backup back through sudo",
       "allowed",
       0644,
       true,
       "rb",
       {true},
       nullptr,
       "rolled back NAME!",
       false,
       original},
      {"a restore from :log puts a version back through sudo",
       "allowed",
       0644,
       true,
       "restore",
       {true},
       nullptr,
       "restored NAME to ",
       true,
       original},
      {"a refused sudo leaves the file as it was",
       "refused",
       0644,
       false,
       "enter",
       {},
       nullptr,
       "NAME not edited: sudo: a password is required",
       false,
       original},
      {":rb that sudo refuses names the file",
       "refused",
       0644,
       true,
       "rb",
       {true},
       nullptr,
       "rollback of NAME failed: sudo: a password is required",
       false,
       original},
      {"no sudo installed",
       "allowed",
       0644,
       false,
       "enter",
       {},
       "/nonexistent",
       "NAME is not writable by you, and sudo is not installed",
       false,
       original},
      {"0600: Enter answered n",
       "allowed",
       0600,
       false,
       "enter",
       {false},
       nullptr,
       "edit cancelled",
       false,
       original},
      {"0600: Enter answered y edits it through sudo",
       "allowed",
       0600,
       false,
       "enter",
       {true},
       nullptr,
       "",
       false,
       edited},
      {"behind a 0700 folder: Enter answered n",
       "locked",
       0644,
       false,
       "enter",
       {false},
       nullptr,
       "edit cancelled",
       false,
       original},
      {"behind a 0700 folder: Enter answered y edits it through sudo",
       "locked",
       0644,
       false,
       "enter",
       {true},
       nullptr,
       "",
       false,
       edited},
      {"0600: :rb",
       "allowed",
       0600,
       false,
       "rb",
       {},
       nullptr,
       "NAME: only root can read it; stowly keeps no copy of it",
       false,
       original},
      {"0600: :diff",
       "allowed",
       0600,
       false,
       "diff",
       {},
       nullptr,
       "NAME: only root can read it; stowly keeps no copy of it",
       false,
       original},
      {"0600: :log",
       "allowed",
       0600,
       false,
       "log",
       {},
       nullptr,
       "NAME: only root can read it; stowly keeps no copy of it",
       false,
       original},
  };
  // What a run killed while sudo wrote left behind: the next write through sudo removes it.
  std::filesystem::create_directories(home / "state");
  // Lies beside the history store, under a name of the kind such copies have. It is looked for
  // once, after the last case.
  const std::string leftover = home / "state/sudo-copy-AbC123";
  write_file(leftover, "content of a killed run\n");
  // SetUp's chown ran before these existed. The folder has to be nobody's as well as the file:
  // removing a file takes write permission on its folder.
  for (const std::string& path : {home / "state", leftover}) {
    ::chown(path.c_str(), NOBODY, NOBODY);
  }
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each case keeps versions and backups that earlier cases left in the shared
    // home from being taken for this file's.
    const std::string name = "file" + std::to_string(++number) + ".conf";
    const std::string file = root_file(std::string(c.folder) + "/" + name, original, c.mode);
    // Cleared so that the log can be compared whole: it must hold the runs of this case and no
    // others.
    std::filesystem::remove(home / "editor.log");
    const bool allowed = std::string(c.folder) != "refused";
    const std::string said = as_nobody([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      ::setenv("EDITOR", editor.c_str(), 1);
      app::Stowly stowly = make(file);
      FakeUi ui;
      ui.type("j");
      // Where sudo allows the edit, any message means it went wrong, and the early return puts
      // that message into the comparison below. Where sudo refuses, a message is expected, and the
      // x clears it before the key under test.
      if (c.edit_first) {
        ui.keys.push_back(keys::ENTER);
        press_all(stowly, ui);
        if (allowed && !message(stowly).empty()) return "the first edit said: " + message(stowly);
        ui.keys.push_back('x');  // dismisses what it said
      }
      // Set after the first edit, which needs the real PATH. The change ends with the child, so
      // there is nothing to restore.
      if (c.path_variable) ::setenv("PATH", c.path_variable, 1);
      // Queued after the first edit so that it can't use up an answer meant for the key under
      // test.
      ui.answers = c.answers;
      // Used when the history screen opens: restore the entry at index 1, then leave. Index 0
      // would be the newest version, the edited one.
      ui.history_actions = {{1, Action::restore},
                            {0, Action::back}};  // the version before the edit
      if (std::string(c.key) == "enter") {
        ui.keys.push_back(keys::ENTER);
      } else {
        // "restore" is no command of its own: it opens :log, and the actions queued above do the
        // rest.
        ui.command(c.key == std::string("restore") ? "log" : c.key);
      }
      press_all(stowly, ui);
      return message(stowly);
    });
    std::string expected = c.message;
    if (const std::size_t at = expected.find("NAME"); at != std::string::npos) {
      expected.replace(at, 4, name);
    }
    if (c.message_is_prefix) {
      // rfind with position 0 can match at the very start and nowhere else. The rest of the
      // message names the version, which the table can't know.
      EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
    } else {
      EXPECT_EQ(said, expected);
    }
    EXPECT_EQ(read_file(file), c.content);
    // The file stays root's, with its mode; the editor, when it ran, ran as the user.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    const std::string log = read_file(home / "editor.log");
    // The log must hold exactly one line, "65534", when an edit went through, and nothing
    // otherwise. For ":rb puts the backup back" the one line comes from the first edit, so a
    // rollback that started the user's editor would add a second and fail here. A 0 would mean
    // that the editor ran as root.
    const bool editor_ran = (c.edit_first && allowed) || c.content == edited;
    EXPECT_EQ(log, editor_ran ? std::to_string(NOBODY) + "\n" : "");
  }
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// Every place of the user's, and /tmp, searched for the content of a file only root may read
// after everything stowly does with it.
TEST_F(SudoTest, AFileOnlyRootMayReadLeavesNoByteOfItsContentAnywhere) {
  // A new secret for each run, so that something an earlier run left in /tmp can't be mistaken for
  // a leak of this one.
  std::mt19937_64 random(std::random_device{}());
  const std::string secret = "secret-" + std::to_string(random()) + "\n";
  const std::string file = root_file("allowed/key.conf", secret, 0600);
  const std::string said = as_nobody([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("EDITOR", editor.c_str(), 1);
    // The default backup folder, /tmp, as a user has it.
    write_file(home / ".config/stowly/config.json",
               "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}}");
    app::Stowly stowly(app::Places{home.path(), "/tmp", history_store(), STOWLY_BINARY});
    FakeUi ui;
    ui.type("j");
    // One answer, for Enter's question about editing without a backup.
    ui.answers = {true};
    ui.keys.push_back(keys::ENTER);
    for (const char* command : {"rb", "diff", "log"}) {
      ui.keys.push_back('x');  // dismisses the message before
      ui.command(command);
    }
    press_all(stowly, ui);
    // The message is the one :log left. The count of questions shows that Enter asked once and
    // that :rb, :diff and :log asked nothing.
    return message(stowly) + "|" + std::to_string(ui.questions.size());
  });
  EXPECT_EQ(said, "key.conf: only root can read it; stowly keeps no copy of it|1");
  // The edit did go through, so the content passed through sudo's copy and the editor before the
  // search below.
  EXPECT_EQ(read_file(file), secret + "edited\n");

  // Without its newline, so that the secret is also found where it stands inside a longer line.
  const std::string needle = secret.substr(0, secret.size() - 1);
  std::vector<std::string> found;
  for (const std::string& place : {std::string("/tmp"), std::string("/var/tmp"), home.path()}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             place, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      // The tracked file holds the secret rightly, and the temporary folder it lies in may be
      // among the places searched.
      if (!it->is_regular_file(error) || it->path() == file) continue;
      if (read_file(it->path()).find(needle) != std::string::npos) {
        found.push_back(it->path());
      }
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
  // The history's objects are compressed: git reads each one out whole.
  if (std::filesystem::exists(history_store())) {
    const std::string command =
        "git --git-dir=" + history_store() + " cat-file --batch-all-objects --batch";
    std::string objects;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) objects.append(buffer, got);
      ::pclose(pipe);
    }
    EXPECT_EQ(objects.find(needle), std::string::npos);
  }
  const common::Result<std::vector<history::Version>> versions =
      history::Store(history_store()).versions(file);
  // Either outcome will do: a store that can't be read because none was made, or one that has no
  // version of this file.
  EXPECT_TRUE(!versions || versions->empty());
}

// The file lies behind a 0700 folder, so nobody can't even look at it, yet it can be added to the
// list. The test takes two texts: the message on adding it, and the question Enter asks before an
// edit without a backup.
TEST_F(SudoTest, AFileOnlyRootMayReadIsAddedWithItsSentenceAndAskedAboutWhole) {
  const std::string file = root_file("locked/wg0.conf", "key\n", 0600);
  const std::string said = as_nobody([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("EDITOR", editor.c_str(), 1);
    write_file(home / ".config/stowly/config.json", "{\"groups\": {\"ungrouped\": []}}");
    app::Stowly stowly(app::Places{home.path(), home / "backups", history_store(), STOWLY_BINARY});
    FakeUi ui;
    ui.picks = {file};
    ui.command("ac");
    press_all(stowly, ui);
    // Taken now, since the next keys replace the message.
    const std::string added = message(stowly);
    ui.keys.push_back('x');
    ui.type("j");
    // Answered no: the wording of the question is what matters here, and the file stays unedited.
    ui.answers = {false};
    ui.keys.push_back(keys::ENTER);
    press_all(stowly, ui);
    if (ui.questions.empty()) return added + "|no question";
    // `asked_whole` tells whether the question was to be shown in full; the entry looked at
    // belongs to the last question.
    return added + "|" + ui.questions.back() + "|" + (ui.asked_whole.back() ? "whole" : "cut");
  });
  EXPECT_EQ(said,
            "wg0.conf: only root can read it; stowly keeps no copy of it|"
            "only root can read wg0.conf: edit it without a backup?|whole");
}

TEST_F(SudoTest, AnEditorPathWithABlankAndABackslashReachesSudoEscaped) {
  // On disk the name reads `my ed\it`: a blank, where sudo would split the value, and one
  // backslash, which it would take for an escape.
  const std::string odd = root_files / "bin/my ed\\it";
  std::filesystem::copy_file(editor, odd);
  ::chmod(odd.c_str(), 0755);
  const std::string file = root_file("allowed/odd.conf", "original\n", 0644);
  const std::string said = as_nobody([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("EDITOR", odd.c_str(), 1);
    app::Stowly stowly = make(file);
    FakeUi ui;
    ui.type("j");
    ui.keys.push_back(keys::ENTER);
    press_all(stowly, ui);
    return message(stowly);
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(read_file(file), "original\nedited\n");
  // One line in the log means that the script was found under its odd name and ran once, as
  // nobody.
  EXPECT_EQ(read_file(home / "editor.log"), std::to_string(NOBODY) + "\n");
}

TEST(StartedThroughSudo, SaysOnItsFirstFrameWhoseProgramItIs) {
  NEEDS(::geteuid() == 0, "needs root, as a start through sudo has it");
  const TempFolder home;
  // Set before the Stowly is made: no key is pressed here, so the message must be there from the
  // construction on.
  const test_support::ScopedEnv by("SUDO_UID", "1000");
  const app::Stowly stowly(app::Places{home.path(), home / "backups", home / "state/history.git"});
  EXPECT_EQ(stowly.list().popup_message.value_or(""),
            "running as root for UID 1000: root's own config and history");
}

// ---- SUDO_EDITOR as sudo reads it

TEST(SudoEditorValue, EscapesWhatSudoWouldSplitWhereItReadsEscapes) {
  struct Case {
    std::vector<std::string> words;
    bool escapes_read;
    std::string value;  // empty: refused, naming the word that sudo would misread
    std::string refused;
  };
  const Case cases[] = {
      {{"/usr/bin/vim"}, false, "/usr/bin/vim", ""},
      {{"/opt/my editor/vi"}, false, "", "/opt/my editor/vi"},
      {{"/opt/my editor/vi"}, true, "/opt/my\\ editor/vi", ""},
      {{"/opt/a\\b"}, false, "", "/opt/a\\b"},
      {{"/opt/a\\b"}, true, "/opt/a\\\\b", ""},
      {{"/opt/it's \"x\"\tz"}, true, "/opt/it\\'s\\ \\\"x\\\"\\\tz", ""},
      {{"/opt/line\nbreak"}, true, "", "/opt/line\nbreak"},
      {{"/usr/bin/stowly", "--fill-from", "/home/a b/s"},
       true,
       "/usr/bin/stowly --fill-from /home/a\\ b/s",
       ""},
      {{"/usr/bin/stowly", "--fill-from", "/home/a b/s"}, false, "", "/home/a b/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const common::Result<std::string> value = safety::sudo_editor_value(c.words, c.escapes_read);
    // A refusal carries the word itself as its message, without a sentence around it.
    if (c.value.empty()) {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.message(), c.refused);
    } else {
      ASSERT_TRUE(value) << value.message();
      EXPECT_EQ(*value, c.value);
    }
  }
  // The parts of a version compare as numbers: 1.10 is later than 1.9.12, though as text it would
  // sort before it. The limit lies between 1.9.11p3 and 1.9.12. Output without a version counts as
  // not reading escapes, the stricter answer, under which odd words are refused.
  const std::pair<const char*, bool> versions[] = {
      {"Sudo version 1.9.13p3\nConfigure options: --prefix=/usr\n", true},
      {"Sudo version 1.9.12\n", true},
      {"Sudo version 1.10\n", true},
      {"Sudo version 1.9.11p3\n", false},
      {"Sudo version 1.8.31\n", false},
      {"sudo: unknown option\n", false},
      {"", false},
  };
  for (const auto& [output, reads] : versions) {
    EXPECT_EQ(safety::version_reads_escapes(output), reads) << output;
  }
}

// ---- the fill step, which sudo runs as the user

TEST_F(SudoTest, TheFillStepPutsOnlyAPrivateFileOfTheUsersIntoTheUsersCopy) {
  // One source and one copy for each case, with a single thing wrong in each failing one, so that
  // the message can be put down to that thing.
  struct Case {
    const char* what;
    mode_t source_mode;  // 0: a link to a private file instead
    bool copy_of_roots;
    bool as_root;
    std::string failure;  // empty: filled; "SOURCE" and "COPY" stand for the paths
  };
  // The link's message is the system's text for ELOOP, which an open that won't follow links
  // gives. The root case has files that would pass for their owner: who runs the step is what is
  // refused.
  const Case cases[] = {
      {"a private file of the user's", 0600, false, false, ""},
      {"a file others may read", 0644, false, false,
       "SOURCE: not a file of yours that only you may read"},
      {"a link", 0, false, false, "SOURCE: Too many levels of symbolic links"},
      {"a copy that is not the user's", 0600, true, false, "COPY: not sudo's copy"},
      {"run as root", 0600, false, true, "--fill-from never runs as root"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = home / ("source" + std::to_string(++number));
    const std::string copy = home / ("copy" + std::to_string(number));
    // Called on the spot. It prepares both files as root, runs the step, and gives "status|what it
    // said".
    const std::string body = [&] {
      write_file(copy, "sudo's copy\n");
      ::chmod(copy.c_str(), 0600);
      // Skipped for the case of root's copy: the file was made by root and so remains root's.
      if (!c.copy_of_roots) ::chown(copy.c_str(), NOBODY, NOBODY);
      // For the link case the target itself is private and nobody's, so the link is the one ground
      // for refusing it.
      const std::string target = c.source_mode == 0 ? source + ".target" : source;
      write_file(target, "checked content\n");
      ::chmod(target.c_str(), c.source_mode == 0 ? 0600 : c.source_mode);
      ::chown(target.c_str(), NOBODY, NOBODY);
      if (c.source_mode == 0) {
        std::filesystem::create_symlink(target, source);
        ::lchown(source.c_str(), NOBODY, NOBODY);
      }
      const auto fill = [&] {
        const char* const argv[] = {"stowly", "--fill-from", source.c_str(), copy.c_str()};
        // Its message goes to standard error: caught here through a pipe of our own.
        int ends[2];
        if (::pipe(ends) != 0) return std::string("no pipe");
        // The root case runs in the test process itself, whose standard error has to come back
        // afterwards.
        const int saved = ::dup(2);
        ::dup2(ends[1], 2);
        ::close(ends[1]);
        const int status = safety::fill_step(4, argv);
        ::dup2(saved, 2);
        ::close(saved);
        std::string said(4096, '\0');
        // Putting the old standard error back closed the last write end of the pipe. Otherwise
        // this read would wait forever after a successful fill, which says nothing. Reading after
        // the step has returned works because its message is short enough for the pipe to hold.
        const ssize_t got = ::read(ends[0], said.data(), said.size());
        ::close(ends[0]);
        said.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return std::to_string(status) + "|" + said;
      };
      // The root case needs no child: this process already is root.
      return c.as_root ? fill() : as_nobody(fill);
    }();
    std::string expected = c.failure.empty() ? "0|" : "1|stowly: " + c.failure + "\n";
    // For the second case the expected text turns from "1|stowly: SOURCE: not a file..." into the
    // same with the path ending in "source2". A message that names neither path stays as it is.
    for (const auto& [name, path] : {std::pair{"SOURCE", source}, std::pair{"COPY", copy}}) {
      if (const std::size_t at = expected.find(name); at != std::string::npos) {
        expected.replace(at, std::string(name).size(), path);
      }
    }
    EXPECT_EQ(body, expected);
    // A refused fill must leave the copy's bytes alone, as sudo would carry a changed copy into
    // root's file.
    EXPECT_EQ(read_file(copy), c.failure.empty() ? "checked content\n" : "sudo's copy\n");
    if (c.failure.empty()) {
      struct stat info {};
      ASSERT_EQ(::stat(copy.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);  // sudo takes no other
    }
  }
}

// ---- the edit step, which sudo runs as the user on its copy of a file of a checked kind

TEST_F(SudoTest, TheEditStepAsksAboutAFailingCopyAndRLeavesItAsSudoGaveIt) {
  // Plays both sides of the step: a script stands in for the editor and spoils the copy, and a
  // pipe holds the keys of the person asked. The step ends with status 0 in each case, so the
  // answer shows in the copy and in the number of editor runs.
  struct Case {
    const char* what;
    std::string keys;        // what the terminal gives, to its end
    const char* calls;       // the editor's runs, "COPY" for sudo's copy
    const char* copy_after;  // "" : as sudo gave it, bytes and times
  };
  const Case cases[] = {
      {"r leaves the copy as sudo gave it", "r", "COPY\n", ""},
      {"Esc and other keys leave the question up; e edits again at the line",
       "\x1b"
       "q\x03"
       "e",
       "COPY\n+3 COPY\n", ""},
      {"k leaves the edit to sudo", "k", "COPY\n", "x=1\nif true; then\n"},
      {"nobody to answer leaves it as it was", "", "COPY\n", ""},
  };
  // By the name of an editor that takes +LINE; each run leaves the script unfinished.
  const std::string vim = root_files / "bin/vim";
  // Logs its arguments, then loops over them so that `last` ends as the final one: with "+3 COPY"
  // the line goes into the copy, not into a file named +3.
  write_file(vim, "#!/bin/sh\necho \"$*\" >> " + home / "calls" +
                      "\nfor last; do :; done\necho 'if true; then' >> \"$last\"\n");
  ::chmod(vim.c_str(), 0755);
  // The three bytes are a dash in UTF-8. The name shown comes from the PATH argument, as the copy
  // is called bashrcXXXX1 or the like.
  const std::string question =
      ".bashrc fails its check (bash): line 3: syntax error: unexpected end of file \xE2\x80\x94 e "
      "edit again, r leave the file as it was, k keep it ";
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = home / ("bashrcXXXX" + std::to_string(++number));
    write_file(copy, "x=1\n");
    ::chmod(copy.c_str(), 0600);
    ::chown(copy.c_str(), NOBODY, NOBODY);
    // Access time, then modification time. The odd nanoseconds would be lost if the step put the
    // times back rounded to seconds or microseconds. Set after the write, which would itself
    // change the modification time.
    const timespec given[2] = {{1000000000, 123}, {1000000000, 456}};
    ::utimensat(AT_FDCWD, copy.c_str(), given, 0);
    // Otherwise the runs of the case before would be counted again.
    std::remove((home / "calls").c_str());
    const std::string said = as_nobody([&] {
      // The keys on standard input; the question caught on standard output.
      int keys[2];
      int out[2];
      if (::pipe(keys) != 0 || ::pipe(out) != 0) return std::string("no pipe");
      // The keys wait in the pipe before the step starts, and its write end is closed, so the step
      // reads them and then meets the end of input. With no keys it meets the end at its first
      // read.
      [[maybe_unused]] const ssize_t wrote = ::write(keys[1], c.keys.data(), c.keys.size());
      ::close(keys[1]);
      ::dup2(keys[0], 0);
      ::dup2(out[1], 1);
      ::close(out[1]);
      // In the order of the usage line: editor, path, checker, the three words of the checker's
      // command, and the copy last.
      const char* const argv[] = {"stowly",    "--edit-checked", vim.c_str(), "/home/ana/.bashrc",
                                  "bash",      "bash",           "-n",        "{}",
                                  copy.c_str()};
      const int status = safety::edit_step(9, argv);
      ::close(1);
      std::string shown(4096, '\0');
      // Standard output was closed just before, and with it the last write end, so this read
      // returns even when the step printed nothing.
      const ssize_t got = ::read(out[0], shown.data(), shown.size());
      shown.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      return std::to_string(status) + "|" + shown;
    });
    // Compared as a beginning, because the question comes up again after e.
    EXPECT_TRUE(said.starts_with("0|" + question)) << said;
    std::string calls = c.calls;
    // A loop, as the case with e names the copy twice.
    for (std::size_t at = calls.find("COPY"); at != std::string::npos; at = calls.find("COPY")) {
      calls.replace(at, 4, copy);
    }
    EXPECT_EQ(read_file(home / "calls"), calls);
    // sudoedit goes by size and modification time to tell whether its copy was edited, so an
    // unwanted edit has to be undone in both for sudo to leave root's file alone.
    if (*c.copy_after == '\0') {
      EXPECT_EQ(read_file(copy), "x=1\n");
      struct stat info {};
      ASSERT_EQ(::stat(copy.c_str(), &info), 0);
      EXPECT_EQ(info.st_mtim.tv_sec, given[1].tv_sec);
      EXPECT_EQ(info.st_mtim.tv_nsec, given[1].tv_nsec);
      EXPECT_EQ(info.st_mode & 07777, 0600u);  // sudo takes no other
    } else {
      EXPECT_EQ(read_file(copy), c.copy_after);
    }
  }
}

TEST(EditStep, TakesItsArgumentsWholeAndNeverRunsAsRoot) {
  NEEDS(::geteuid() == 0, "needs root, whom the step refuses");
  const std::string stowly = STOWLY_BINARY;
  // The first case lacks the copy: its three words after the option are editor, path and checker.
  // It gets the usage text although root runs it, so the arguments are counted before the user is
  // looked at. The second is complete and gets as far as the refusal of root.
  const struct {
    const char* arguments;
    const char* said;
  } cases[] = {
      {"--edit-checked vi /etc/fstab findmnt",
       "stowly: usage: stowly --edit-checked EDITOR PATH CHECKER [RUN...] COPY (sudo runs it)\n"},
      {"--edit-checked vi /etc/fstab json /etc/fstab",
       "stowly: --edit-checked never runs as root\n"},
  };
  for (const auto& c : cases) {
    // With an empty input, a step that went on to ask its question would meet the end instead of
    // waiting at a terminal.
    const test_support::Ran ran = test_support::run(stowly + " " + c.arguments + " </dev/null");
    EXPECT_EQ(ran.output, c.said) << c.arguments;
    EXPECT_EQ(ran.status, 1) << c.arguments;
  }
}

// ---- what the README's sudoers lines grant

// The README's sudoers lines, as they stand there: the block that follows its mention of
// /etc/sudoers.d/stowly.
std::vector<std::string> readme_sudoers_lines() {
  std::ifstream readme(std::string(STOWLY_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  bool named = false;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    // Goes through three states: before the mention, between it and the next fence, and inside the
    // block, which the second fence ends. Blocks that stand before the mention are passed over,
    // and so are blank and comment lines within the block.
    if (!named) {
      named = line.find("/etc/sudoers.d/stowly") != std::string::npos;
    } else if (line.starts_with("```")) {
      if (inside) break;
      inside = true;
    } else if (inside && !line.empty() && line.front() != '#') {
      lines.push_back(line);
    }
  }
  return lines;
}

// Every file under /etc with what it holds (a link: where it leads), but the sudoers rules
// that tests put there and take away meanwhile.
std::map<std::string, std::string> etc_now() {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           "/etc", std::filesystem::directory_options::skip_permission_denied, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string path = it->path();
    if (path.find("/sudoers.d/stowly-test-") != std::string::npos) continue;
    // Asked before is_regular_file, which follows links: a link to a file would otherwise be
    // recorded by content, and a change of where it leads could go unseen.
    if (it->is_symlink(error)) {
      files[path] = "-> " + std::filesystem::read_symlink(path, error).string();
    } else if (it->is_regular_file(error)) {
      files[path] = read_file(path);
    }
  }
  return files;
}

// Runs `argv` as nobody with a standard input that never ends, for at most ten seconds;
// the wait status, or nothing when it had to be killed.
std::optional<int> run_as_nobody(const std::vector<std::string>& argv) {
  // The parent holds the write end open while the command runs. A command that reads its input
  // therefore waits until the time is up, and shows itself as stuck instead of ending on an empty
  // input.
  int input[2];
  if (::pipe(input) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(input[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    if (::dup2(input[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        !test_support::become_nobody()) {
      ::_exit(126);
    }
    std::vector<char*> args;
    // execvp takes pointers that aren't const. They point into `argv`, which outlives the call,
    // and the list must end with a null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(input[0]);
  int status = 0;
  // A hundred rounds of a tenth of a second make the ten seconds. WNOHANG gives 0 while the child
  // still runs, so the loop goes on until its pid comes back.
  for (int tenths = 0; tenths < 100; ++tenths) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ::close(input[1]);
      return status;
    }
    ::usleep(100 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ::close(input[1]);
  return std::nullopt;
}

// Rewrites the README's lines for nobody, puts them into force, and checks them from three sides:
// the form of the commands, what sudo lists as granted, and a table of calls that must fail and
// leave /etc as it was.
TEST(ReadmeSudoers, GrantOnlySudoeditOfTheNamedPathsAndNoneOfTheWaysToRoot) {
  NEEDS(::geteuid() == 0, "needs root, to write a sudoers rule and become nobody");
  NEEDS(sudo_installed(), "sudo is not installed (scripts/install-deps brings it)");
  const std::vector<std::string> lines = readme_sudoers_lines();
  ASSERT_FALSE(lines.empty());
  // For nobody, and without a password, so that whatever they grant would run at once.
  std::string rules;
  // A set, so that a command on two lines counts once and the order doesn't matter in the
  // comparison with sudo's list.
  std::set<std::string> named;
  for (std::string line : lines) {
    ASSERT_TRUE(line.starts_with("ana ALL=(root) ")) << line;
    const std::string commands = line.substr(std::string("ana ALL=(root) ").size());
    // Cuts the line at each ", ". For "sudoedit /a, sudoedit /b" the comma is at 11, so the first
    // piece is "sudoedit /a" and the next starts at 13. With no comma left, substr takes the rest
    // and `at` becomes npos, which ends the loop.
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t comma = commands.find(", ", at);
      named.insert(commands.substr(at, comma == std::string::npos ? comma : comma - at));
      at = comma == std::string::npos ? comma : comma + 2;
    }
    rules += "nobody ALL=(root) NOPASSWD: " + commands + "\n";
  }
  for (const std::string& command : named) {
    EXPECT_TRUE(command.starts_with("sudoedit /")) << command;
    // Position 9 is the slash just after "sudoedit ", so a blank found from there on would mean a
    // second path or argument.
    EXPECT_EQ(command.find(' ', 9), std::string::npos) << command;
  }
  const TempFolder folder;
  write_file(folder / "rules", rules);
  const test_support::Ran checked = test_support::run("visudo -c -q -f " + folder / "rules");
  EXPECT_EQ(checked.status, 0) << checked.output;
  // Without the final newline, as SetUp passes its rule too. It has to stay in scope to the end of
  // the test: the listing and the calls below depend on it.
  const SudoersRule rule(rules.substr(0, rules.size() - 1));

  // What sudo says nobody may run: exactly the README's sudoedit commands.
  const std::string listed = test_support::run("sudo -l -U nobody").output;
  std::set<std::string> granted;
  std::istringstream listing(listed);
  for (std::string line; std::getline(listing, line);) {
    const std::size_t at = line.find("NOPASSWD: ");
    if (at == std::string::npos) continue;
    // The tag "NOPASSWD: " is 10 characters long; the commands follow it, separated as in the
    // README's lines.
    const std::string commands = line.substr(at + 10);
    for (std::size_t from = 0; from != std::string::npos;) {
      const std::size_t comma = commands.find(", ", from);
      const std::string command =
          commands.substr(from, comma == std::string::npos ? comma : comma - from);
      // Other tests' rules for nobody come and go meanwhile; all name their own folders.
      if (command.find("/stowly-test-") == std::string::npos) granted.insert(command);
      from = comma == std::string::npos ? comma : comma + 2;
    }
  }
  // Equal both ways: sudo grants nothing beyond the README's commands, and it has read each of
  // them as written.
  EXPECT_EQ(granted, named) << listed;

  // The ways to root found under the earlier rules, each as nobody under these.
  const std::string stowly = STOWLY_BINARY;
  // -n makes sudo fail at once where it would ask for a password. The last two calls go without
  // sudo, so stowly runs as nobody itself. In some of them the option and its path are a single
  // argument, which differs from two for both sudo and stowly.
  const std::vector<std::vector<std::string>> attacks = {
      {"sudo", "-n", stowly, "--write-back /etc/hosts", "x"},
      {"sudo", "-n", "--", "/etc/fstab"},
      {"sudo", "-n", stowly, "--write-back", "/etc/hosts/../victim", "1"},
      {"sudo", "-n", stowly, "--write-back", "/etc/hosts", "2000000000"},
      {stowly, "--write-back /etc/hosts", "x"},
      {stowly, "--write-back", "/etc/hosts", "2000000000"},
  };
  const std::map<std::string, std::string> before = etc_now();
  for (const std::vector<std::string>& attack : attacks) {
    SCOPED_TRACE(attack[attack.size() - 2] + " " + attack.back());
    // Empty when the command had to be killed, which fails the test: a call that sits waiting was
    // not refused.
    const std::optional<int> status = run_as_nobody(attack);
    ASSERT_TRUE(status) << "still running after ten seconds";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  }
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both maps, and with them
  // the contents of /etc.
  EXPECT_TRUE(etc_now() == before);
}

}  // namespace
