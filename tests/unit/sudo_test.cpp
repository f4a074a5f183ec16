// Root's files: who may read and write what, what each key does to them for a user with sudo,
// and the write-back mode that root runs for that user.

#include "safety/sudo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../needs.h"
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

constexpr uid_t NOBODY = 65534;

// ---- who may read and write what

TEST(SudoAccess, WhoMayReadAndWriteWhat) {
  struct Case {
    const char* what;
    safety::FileAccess file;
    uid_t user;
    Access access;
  };
  const Case cases[] = {
      {"the user's own file", {true, true, true, 1000}, 1000, Access::direct},
      {"root's 0644 file", {true, true, false, 0}, 1000, Access::through_sudo},
      {"another user's 0644 file", {true, true, false, 1001}, 1000, Access::through_sudo},
      {"root's 0600 file", {true, false, false, 0}, 1000, Access::root_only},
      {"another user's 0600 file: as always", {true, false, false, 1001}, 1000, Access::direct},
      {"a file that is not there yet", {false, false, false, 0}, 1000, Access::direct},
      {"root's 0666 file", {true, true, true, 0}, 1000, Access::direct},
      {"anything, for root itself", {true, false, false, 0}, 0, Access::direct},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safety::access_for(c.file, c.user), c.access) << c.what;
  }
}

// ---- what each key does, as a user with sudo

bool sudo_installed() {
  return std::filesystem::exists("/usr/bin/sudo") || std::filesystem::exists("/bin/sudo");
}

// A sudoers rule in a file of its own in /etc/sudoers.d, removed again at the end.
class SudoersRule {
 public:
  explicit SudoersRule(const std::string& rule) {
    static int count = 0;
    // sudo skips names with a dot in them.
    path_ =
        "/etc/sudoers.d/stowly-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    write_file(path_, rule + "\n");
    ::chmod(path_.c_str(), 0440);
  }
  ~SudoersRule() { std::remove(path_.c_str()); }
  SudoersRule(const SudoersRule&) = delete;
  SudoersRule& operator=(const SudoersRule&) = delete;

 private:
  std::string path_;
};

// Runs `body` in a child as the unprivileged user and gives what it returned.
std::string as_nobody(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    std::string out;
    if (!test_support::become_nobody()) {
      out = "could not become nobody";
    } else {
      try {
        out = body();
      } catch (const std::exception& error) {
        out = std::string("threw: ") + error.what();
      }
    }
    [[maybe_unused]] const ssize_t wrote = ::write(ends[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(ends[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

class SudoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NEEDS(::geteuid() == 0, "needs root, to write a sudoers rule and become nobody");
    NEEDS(sudo_installed(), "sudo is not installed (scripts/install-deps brings it)");
    ASSERT_TRUE(home.ok() && root_files.ok());
    home.folder(".config/stowly");
    home.folder("backups");
    std::filesystem::create_directories(root_files / "allowed");
    std::filesystem::create_directories(root_files / "refused");
    std::filesystem::create_directories(root_files / "bin");
    // Appends, so what the file held stays in it, and logs who ran it.
    editor = root_files / "bin/edit";
    write_file(editor,
               "#!/bin/sh\nid -u >> " + home / "editor.log" + "\nprintf 'edited\\n' >> \"$1\"\n");
    ::chmod(editor.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      ::lchown(entry.path().c_str(), NOBODY, NOBODY);
    }
    ::chown(home.path().c_str(), NOBODY, NOBODY);
    rule.emplace("nobody ALL=(root) NOPASSWD: sudoedit " + root_files / "allowed/*" + ", " +
                 STOWLY_BINARY + " --write-back " + root_files / "allowed/*");
  }

  // A file of root's with `content` and `mode`.
  std::string root_file(const std::string& relative, const std::string& content, mode_t mode) {
    const std::string path = root_files / relative;
    write_file(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string history_store() const { return home / "state/history.git"; }

  // A stowly of nobody's that tracks `file`, in the child.
  app::Stowly make(const std::string& file) const {
    write_file(home / ".config/stowly/config.json",
               "{\"groups\": {\"ungrouped\": [\"" + file + "\"]}}");
    return app::Stowly(app::Places{home.path(), home / "backups", history_store(), STOWLY_BINARY});
  }

  static std::string message(const app::Stowly& stowly) {
    return stowly.list().popup_message.value_or("");
  }
  static void press_all(app::Stowly& stowly, FakeUi& ui) {
    while (!ui.keys.empty()) stowly.handle_key(ui.read_key(), ui);
  }

  TempFolder home;
  TempFolder root_files;
  std::string editor;
  std::optional<SudoersRule> rule;
};

TEST_F(SudoTest, WhatEachKeyDoesToRootsFiles) {
  using Action = dialogs::HistoryScreen::Action;
  struct Case {
    const char* what;
    const char* folder;  // "allowed": the sudoers rule lets nobody edit it and write it back
    mode_t mode;
    bool edit_first;  // Enter, and an edit through sudo, before the key
    const char* key;  // "enter", or a command: "rb", "restore" (from :log), "diff", "log"
    std::deque<bool> answers;
    const char* path_variable;  // PATH while stowly runs; nothing: as it is
    std::string message;        // the message after the key; "NAME" stands for the base name
    bool message_is_prefix;
    std::string content;  // what the file holds at the end
  };
  const std::string original = "original\n";
  const std::string edited = "original\nedited\n";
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
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "file" + std::to_string(++number) + ".conf";
    const std::string file = root_file(std::string(c.folder) + "/" + name, original, c.mode);
    std::filesystem::remove(home / "editor.log");
    const std::string said = as_nobody([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      ::setenv("EDITOR", editor.c_str(), 1);
      app::Stowly stowly = make(file);
      FakeUi ui;
      ui.type("j");
      if (c.edit_first) {
        ui.keys.push_back(keys::ENTER);
        press_all(stowly, ui);
        if (!message(stowly).empty()) return "the first edit said: " + message(stowly);
      }
      if (c.path_variable) ::setenv("PATH", c.path_variable, 1);
      ui.answers = c.answers;
      ui.history_actions = {{1, Action::restore}};  // the version before the edit
      if (std::string(c.key) == "enter") {
        ui.keys.push_back(keys::ENTER);
      } else {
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
    const bool editor_ran = c.edit_first || c.content == edited;
    EXPECT_EQ(log, editor_ran ? std::to_string(NOBODY) + "\n" : "");
  }
}

// Every place of the user's, and /tmp, searched for the content of a file only root may read
// after everything stowly does with it.
TEST_F(SudoTest, AFileOnlyRootMayReadLeavesNoByteOfItsContentAnywhere) {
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
    ui.answers = {true};
    ui.keys.push_back(keys::ENTER);
    for (const char* command : {"rb", "diff", "log"}) {
      ui.keys.push_back('x');  // dismisses the message before
      ui.command(command);
    }
    press_all(stowly, ui);
    return message(stowly) + "|" + std::to_string(ui.questions.size());
  });
  EXPECT_EQ(said, "key.conf: only root can read it; stowly keeps no copy of it|1");
  EXPECT_EQ(read_file(file), secret + "edited\n");

  const std::string needle = secret.substr(0, secret.size() - 1);
  std::vector<std::string> found;
  for (const std::string& place : {std::string("/tmp"), std::string("/var/tmp"), home.path()}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             place, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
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
  EXPECT_TRUE(!versions || versions->empty());
}

// ---- the write-back mode, as root runs it for another user

TEST(SudoWriteBack, RootWritesOnlyWhatNoOtherUserCouldRedirect) {
  NEEDS(::geteuid() == 0, "needs root, as the mode runs only as root");
  const TempFolder folder;
  ASSERT_TRUE(folder.ok());
  struct Case {
    const char* what;
    std::function<std::string()> make;  // gives the path to write
    std::string content;
    std::uint64_t size;
    std::string failure;  // empty: written; "PATH" stands for the path
  };
  const auto plain = [&] {
    const std::string path = folder.file("plain.conf");
    write_file(path, "old\n");
    // Another user's file, group and mode: all kept.
    ::chown(path.c_str(), 1234, 5678);
    ::chmod(path.c_str(), 0640);
    return path;
  };
  const std::vector<Case> cases = {
      {"a plain file", plain, "new content\n", 12, ""},
      {"content cut short", plain, "new", 12, "PATH: content ended after 3 of 12 bytes"},
      {"more content than announced", plain, "new content\n", 3,
       "PATH: more content than announced"},
      {"a link another user owns",
       [&] {
         const std::string link = folder.link("foreign-link", plain());
         ::lchown(link.c_str(), NOBODY, NOBODY);
         return link;
       },
       "x", 1, "PATH: link owned by another user (uid 65534)"},
      {"a folder another user owns",
       [&] {
         const std::string path = folder.file("users/file.conf");
         ::chown((folder / "users").c_str(), NOBODY, NOBODY);
         return path;
       },
       "x", 1,
       "PATH: " + folder / "users" +
           " may be changed by a user other than root, so root does not write in it"},
      {"a folder anyone may write",
       [&] {
         const std::string path = folder.file("open/file.conf");
         ::chmod((folder / "open").c_str(), 01777);
         return path;
       },
       "x", 1,
       "PATH: " + folder / "open" +
           " may be changed by a user other than root, so root does not write in it"},
      {"a second hard link",
       [&] {
         const std::string path = plain();
         std::filesystem::create_hard_link(path, folder / "second-link");
         return path;
       },
       "x", 1,
       "PATH: has more than one hard link; a write as root keeps no journal, so it is not made "
       "in place"},
      {"a FIFO",
       [&] {
         ::mkfifo((folder / "fifo").c_str(), 0644);
         return folder / "fifo";
       },
       "x", 1, "PATH: not a regular file"},
      {"a file that is not there", [&] { return folder / "missing.conf"; }, "x", 1,
       "PATH: No such file or directory"},
      {"a relative path", [] { return std::string("plain.conf"); }, "x", 1,
       "PATH: not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder / "second-link");
    const std::string path = c.make();
    const bool regular = std::filesystem::is_regular_file(path);
    const std::string before = regular ? read_file(path) : "";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], c.content.data(), c.content.size()),
              static_cast<ssize_t>(c.content.size()));
    ::close(ends[1]);
    const common::Status written = safety::write_back_as_root(path, c.size, ends[0]);
    ::close(ends[0]);
    if (c.failure.empty()) {
      ASSERT_TRUE(written) << written.message();
      EXPECT_EQ(read_file(path), c.content);
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 5678u);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    } else {
      std::string expected = c.failure;
      expected.replace(0, 4, path);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.message(), expected);
      if (regular) {
        EXPECT_EQ(read_file(path), before);
      }
    }
  }
}

}  // namespace
