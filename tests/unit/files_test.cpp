#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "../needs.h"
#include "common/paths.h"
#include "common/result.h"
#include "history/remote.h"
#include "safety/backup.h"
#include "safety/write_back.h"
#include "store/config.h"
#include "test_support.h"

namespace {

using test_support::TempFolder;

// Where a write lands: links resolved to the file's real folder and name, the folder held.
TEST(ResolveForWrite, FollowsTheUsersOwnLinksToTheRealName) {
  const TempFolder home;
  home.folder("dotfiles/shell");
  home.file("dotfiles/shell/bashrc");
  home.link(".bashrc", home / "dotfiles/shell/bashrc");
  home.link("shell", "dotfiles/shell");
  home.link("dangling", "dotfiles/shell/not-yet");

  struct Case {
    std::string path;
    std::string lands;
  };
  const Case cases[] = {
      {home / ".bashrc", home / "dotfiles/shell/bashrc"},
      {home / "shell/bashrc", home / "dotfiles/shell/bashrc"},
      // ".." after a link leaves the folder the link leads to, as the kernel takes it.
      {home / "shell/../shell/./bashrc", home / "dotfiles/shell/bashrc"},
      {home / "dangling", home / "dotfiles/shell/not-yet"},
      {home / "missing.conf", home / "missing.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const common::Result<common::WriteTarget> target = common::resolve_for_write(c.path);
    ASSERT_TRUE(target.ok()) << target.message();
    EXPECT_EQ(target->path, c.lands);
    // The held folder is the real one: the name is found there.
    struct stat by_folder {};
    struct stat by_name {};
    ASSERT_EQ(::fstatat(target->folder.get(), ".", &by_folder, 0), 0);
    ASSERT_EQ(::stat(common::folder_of(c.lands).c_str(), &by_name), 0);
    EXPECT_EQ(by_folder.st_ino, by_name.st_ino);
    EXPECT_TRUE(common::check_links(c.path));
  }
}

TEST(ResolveForWrite, WhatStopsTheWalk) {
  const TempFolder home;
  home.file("plain");
  home.link("loop", home / "loop");
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {home / "no/such.conf", ENOENT},
      {home / "plain/inside", ENOTDIR},
      {home / "loop", ELOOP},
      {"/", EISDIR},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const common::Result<common::WriteTarget> target = common::resolve_for_write(c.path);
    ASSERT_FALSE(target.ok());
    EXPECT_EQ(target.message(), common::os_error(c.path, c.error));
    // Not a link of someone else's: the check of links lets these through.
    EXPECT_TRUE(common::check_links(c.path));
  }
}

// A link on the way belongs to someone else: refused wherever it stands, even dangling, and
// root's own links are followed as the user's are.
TEST(CheckLinks, RefusesALinkOwnedByAnotherUser) {
  NEEDS(::geteuid() == 0, "needs root to give a link to user 65534");
  const TempFolder home;
  home.folder("real");
  home.file("real/file");
  struct Case {
    std::string link;
    std::string target;
    std::string path;
  };
  const Case cases[] = {
      {home / "last", home / "real/file", home / "last"},
      {home / "folder", home / "real", home / "folder/file"},
      {home / "dangling", home / "real/nothing", home / "dangling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0);
    ASSERT_EQ(::lchown(c.link.c_str(), 65534, 65534), 0);
    const common::Status checked = common::check_links(c.path);
    EXPECT_EQ(checked.message(), c.link + ": link owned by another user (uid 65534)");
    EXPECT_EQ(common::resolve_for_write(c.path).message(), checked.message());
    ASSERT_EQ(::lchown(c.link.c_str(), 0, 0), 0);
    EXPECT_TRUE(common::check_links(c.path));
  }
}

// Every file replaced whole goes through one function with one rule for links: the user's own
// (or root's) are followed and stay links, another user's never are, whether it is the file
// or a folder on the way. The backup alone takes no link at its own name, since it reads
// none.
TEST(ReplaceFile, OneRuleForLinksInEveryCaller) {
  struct Caller {
    const char* what;
    std::string name;  // the file it writes in the folder it is given
    std::function<common::Status(const std::string& folder)> write;
    bool link_at_the_file;  // follows the user's own link at the file's own name
  };
  const TempFolder home;
  const std::string tracked = home.file("tracked/app.conf", 10);
  const std::string content = "new\n";
  const Caller callers[] = {
      {"config.json", "config.json",
       [](const std::string& folder) {
         const store::ConfigPaths paths{folder, folder + "/config.json", folder + "/tracked.json"};
         const auto saved = store::save_data(paths, store::SavedState{});
         return saved ? common::Status() : common::Status(saved.error());
       },
       true},
      {"the /tmp backup", "app.conf.confbak",
       [&](const std::string& folder) {
         const auto saved = safety::save_backup(tracked, folder);
         return saved ? common::Status() : common::Status(saved.error());
       },
       false},
      {"the history's pushed record", "stowly-pushed",
       [](const std::string& folder) {
         return history::remote::note_pushed(folder, "url", std::string(40, 'a'));
       },
       true},
      {"a write back", "app.conf",
       [&](const std::string& folder) {
         return safety::write_back(
             folder + "/app.conf", content.size(), std::nullopt,
             [&](const safety::ContentSink& put) { return put(content.data(), content.size()); });
       },
       true},
  };
  const bool root = ::geteuid() == 0;
  for (const Caller& caller : callers) {
    for (const uid_t owner : {::geteuid(), uid_t{65534}}) {
      if (owner == 65534 && !root) continue;
      const bool own = owner == ::geteuid();
      SCOPED_TRACE(std::string(caller.what) + (own ? ", the user's own link" : ", another's"));
      const TempFolder place;
      const std::string real = place.folder("real");
      const std::string target = place.file("target", 3);
      const auto owned = [&](const std::string& link) {
        EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0);
        return link;
      };
      const auto refused = [&](const common::Status& status, const std::string& link) {
        EXPECT_EQ(status.message(), link + ": link owned by another user (uid 65534)");
      };

      // A link at the file itself.
      const std::string at_file = owned(place.link("real/" + caller.name, target));
      const common::Status through_file = caller.write(real);
      EXPECT_TRUE(std::filesystem::is_symlink(at_file));
      if (own && caller.link_at_the_file) {
        EXPECT_TRUE(through_file) << through_file.message();
        EXPECT_NE(test_support::read_file(target), "xxx");
      } else {
        EXPECT_FALSE(through_file);
        EXPECT_EQ(test_support::read_file(target), "xxx");
        if (caller.link_at_the_file) refused(through_file, at_file);
      }
      std::filesystem::remove(at_file);

      // A link as the folder on the way.
      const std::string folder = owned(place.link("folder", real));
      const common::Status through_folder = caller.write(folder);
      EXPECT_EQ(std::filesystem::exists(real + "/" + caller.name), own);
      if (own) {
        EXPECT_TRUE(through_folder) << through_folder.message();
      } else {
        refused(through_folder, folder);
      }
      // Nothing of a write is left beside the file either way.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(real),
                              std::filesystem::directory_iterator()),
                own ? 1 : 0);
    }
  }
  NEEDS(root, "needs root to give links to user 65534");
}

TEST(WriteAll, WritesWhereItStandsOrAtAnOffset) {
  const TempFolder folder;
  const std::string path = folder / "out";
  const common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(common::write_all(fd.get(), path, "hello world", 11));
  ASSERT_TRUE(common::write_all(fd.get(), path, "W", 1, off_t{6}));
  ASSERT_TRUE(common::write_all(fd.get(), path, "!", 1));  // still after "world"
  EXPECT_EQ(test_support::read_file(path), "hello World!");

  const common::UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const common::Status refused = common::write_all(read_only.get(), path, "x", 1);
  EXPECT_EQ(refused.message(), common::os_error(path, EBADF));
}

TEST(MakeFolders, MakesEachMissingFolderAndNamesTheOneInTheWay) {
  const TempFolder folder;
  EXPECT_TRUE(common::make_folders(folder / "a//b/./c"));
  EXPECT_TRUE(common::make_folders(folder / "a/b/c"));
  struct stat info {};
  EXPECT_EQ(::stat((folder / "a/b/c").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  folder.file("a/file");
  const common::Status blocked = common::make_folders(folder / "a/file/d");
  EXPECT_EQ(blocked.message(), common::os_error(folder / "a/file", ENOTDIR));
}

}  // namespace
