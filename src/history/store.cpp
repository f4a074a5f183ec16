// Where a version is recorded: the store opened, made or chosen a branch, and each record
// written as a blob, its trees and a commit, the branch moved by compare-and-swap under the
// store's lock (history/lock.cpp).

#include "history/store.h"

#include <fcntl.h>
#include <git2/sys/commit.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "history/git.h"
#include "history/hosts.h"
#include "history/pack.h"

namespace history {

using common::Failure;
using common::Result;
using common::Status;

namespace {

// The setting that names the store's branch, chosen once.
constexpr const char* BRANCH_SETTING = "stowly.branch";
// A record writes the content in pieces of this size, hearing a cancel between them.
constexpr std::size_t RECORD_PIECE = std::size_t{1} << 20;
constexpr int MAX_ATTEMPTS = 100;

std::string login_name() {
  if (const passwd* entry = ::getpwuid(::geteuid())) {
    if (entry->pw_name != nullptr && entry->pw_name[0] != '\0') return entry->pw_name;
  }
  for (const char* variable : {"LOGNAME", "USER"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "uid" + std::to_string(::geteuid());
}

// A name or e-mail as git's identity line can hold it.
std::string identity_part(std::string text) {
  for (char& c : text) {
    if (c == '<' || c == '>' || c == '\n' || c == '\0') c = '-';
  }
  return text.empty() ? std::string("stowly") : text;
}

// Whether the store folder holds nothing but our lock and what creating a repository makes
// before it is whole: a new store, or one whose creation was killed halfway. A folder with
// anything else in it is someone's, and never made a repository.
bool new_or_half_made(const std::string& store) {
  static const std::set<std::string> made = {LOCK_FILE,     "HEAD",        "HEAD.lock", "config",
                                             "config.lock", "description", "hooks",     "info",
                                             "objects",     "refs",        "branches"};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store, error)) {
    if (!made.count(entry.path().filename().string())) return false;
  }
  return !error;
}

// Writes the tree `base` (none: an empty one) with the blob `blob` at `parts[at..]`, nested
// trees made as needed.
Result<git_oid> put_blob(git_repository* repo, const std::string& store, const git_oid* base,
                         const std::vector<std::string_view>& parts, std::size_t at,
                         const git_oid& blob) {
  using R = Result<git_oid>;
  git_tree* raw_tree = nullptr;
  if (base != nullptr && git_tree_lookup(&raw_tree, repo, base) != 0) {
    return R::failure(git::failure(store, "reading the tree " + git::hex(*base)));
  }
  const git::Tree tree(raw_tree);
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, repo, tree.get()) != 0) {
    return R::failure(git::failure(store, "building a tree"));
  }
  const git::TreeBuilder builder(raw);
  const std::string name(parts[at]);
  const bool folder = at + 1 < parts.size();
  git_oid id = blob;
  if (folder) {
    const git_tree_entry* entry = git_treebuilder_get(builder.get(), name.c_str());
    // A name recorded as a file that is now a folder on the way: the folder takes its place
    // in the newest tree; the file's versions stay in the commits that hold them.
    const bool was_folder = entry != nullptr && git_tree_entry_type(entry) == GIT_OBJECT_TREE;
    auto child =
        put_blob(repo, store, was_folder ? git_tree_entry_id(entry) : nullptr, parts, at + 1, blob);
    if (!child) return child;
    id = *child;
  }
  if (git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &id,
                             folder ? GIT_FILEMODE_TREE : GIT_FILEMODE_BLOB) != 0) {
    return R::failure(git::failure(store, "adding " + name + " to a tree"));
  }
  git_oid written{};
  if (git_treebuilder_write(&written, builder.get()) != 0) {
    return R::failure(git::failure(store, "writing a tree"));
  }
  return written;
}

common::Error too_large(const std::string& file) {
  return {Failure::beyond_limit,
          file + ": larger than 64 MiB, so no version is kept in the history"};
}

bool valid_branch(const std::string& name) {
  int valid = 0;
  return name.starts_with("refs/heads/") && git::start() &&
         git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid;
}

}  // namespace

std::string host_branch() {
  char name[256] = {};
  std::string host = ::gethostname(name, sizeof name - 1) == 0 ? name : "";
  // What a ref name cannot hold (git-check-ref-format) becomes "-", and "/" since a host is
  // one part; so do the dots and "@" that would break its rules about "..", "@{", ".lock",
  // a name "@" and a dot at either end.
  for (std::size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = host[i];
    const char next = i + 1 < host.size() ? host[i + 1] : '\0';
    if (c < 0x20 || c == 0x7f || std::strchr(" ~^:?*[\\/", c) != nullptr ||
        (c == '.' && (i == 0 || next == '.' || next == '\0' || host.substr(i) == ".lock")) ||
        (c == '@' && (next == '{' || host.size() == 1))) {
      host[i] = '-';
    }
  }
  const std::string branch = "refs/heads/" + host;
  return !host.empty() && valid_branch(branch) ? branch : "refs/heads/localhost";
}

// The store folder must be a folder of the user's own that nobody else may write: anything
// else could hand us someone's planted history, or take ours.
Status Store::check_folder(const std::string& store) {
  struct stat info {};
  if (::stat(store.c_str(), &info) != 0) {
    if (errno == ENOENT) return Status::failure(store + ": no history", Failure::not_found);
    return Status::failure(common::os_error(store, errno));
  }
  if (!S_ISDIR(info.st_mode)) return Status::failure(store + ": not a folder");
  if (info.st_uid != ::geteuid()) {
    return Status::failure(store + ": owned by another user (uid " + std::to_string(info.st_uid) +
                           "), so it is not used");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::failure(store + ": writable by other users, so it is not used");
  }
  return {};
}

// Opens the repository at `store` as it is; not_found when there is none.
Result<git::Repository> Store::open_repository(const std::string& store) {
  using R = Result<git::Repository>;
  if (auto started = git::start(); !started) return started.error();
  if (auto checked = check_folder(store); !checked) return checked.error();
  git_repository* raw = nullptr;
  const int code = git_repository_open_ext(
      &raw, store.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE, nullptr);
  if (code == GIT_ENOTFOUND) {
    return R::failure(store + ": not a git repository", Failure::not_found);
  }
  if (code != 0) return R::failure(git::failure(store, "opening"));
  return git::Repository(raw);
}

Status Store::open_to_read() {
  if (repo_) return check_folder(path_);
  auto opened = open_repository(path_);
  if (!opened) {
    if (opened.kind() != Failure::not_found) return opened.error();
    return Status::failure(path_ + ": no history", Failure::not_found);
  }
  repo_ = std::move(*opened);
  return {};
}

// The branch the store records to: the one its settings name; in a store made before they
// named one, the branch of this host's name, else the only branch it has; in a new store,
// this host's.
const std::string& Store::branch() const {
  if (!branch_.empty()) return branch_;
  branch_ = host_branch();
  const auto repo = open_repository(path_);
  if (!repo) return branch_;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo->get()) == 0) {
    const git::Config config(raw);
    const char* saved = nullptr;
    if (git_config_get_string(&saved, config.get(), BRANCH_SETTING) == 0 && valid_branch(saved)) {
      return branch_ = saved;
    }
  }
  const auto heads = Store(path_, branch_).references("refs/heads/");
  if (heads && !heads->contains(branch_) && heads->size() == 1 &&
      valid_branch(heads->begin()->first)) {
    branch_ = heads->begin()->first;
  }
  return branch_;
}

namespace {

// Sets `name` in the store's settings to `value`; with `keep`, only where it has none yet.
Status set_setting(git_repository* repo, const std::string& store, const char* name,
                   const std::string& value, bool keep) {
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) != 0) {
    return Status::failure(git::failure(store, "reading its settings"));
  }
  const git::Config config(raw);
  git_config_entry* entry = nullptr;
  if (keep && git_config_get_entry(&entry, config.get(), name) == 0) {
    git_config_entry_free(entry);
    return {};
  }
  if (git_config_set_string(config.get(), name, value.c_str()) != 0) {
    return Status::failure(git::failure(store, "setting " + std::string(name)));
  }
  return {};
}

}  // namespace

// Makes the store ready for a write, creating it when it is missing and `create` says so, and
// gives its lock, with whatever a writer killed halfway left cleared away.
Result<StoreLock> Store::open_for_writing(const safety::Progress& progress, bool create) {
  using R = Result<StoreLock>;
  const std::string& store = path_;
  if (auto checked = check_folder(store); !checked) {
    if (!create || checked.kind() != Failure::not_found) return checked.error();
    if (auto made = common::make_folders(store, 0700); !made) return made.error();
    if (auto again = check_folder(store); !again) return again.error();
  }
  auto lock = StoreLock::take(store, progress);
  if (!lock) return lock.error();
  leftovers::clear(store, branch(), lock->holder_died());
  if (!repo_) {
    auto opened = open_repository(store);
    if (create && !opened && opened.kind() == Failure::not_found && new_or_half_made(store)) {
      git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
      options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_NO_REINIT;
      options.initial_head = branch().c_str();
      git_repository* raw = nullptr;
      if (git_repository_init_ext(&raw, store.c_str(), &options) != 0) {
        return R::failure(git::failure(store, "creating the history"));
      }
      opened = git::Repository(raw);
      // The store holds copies of secrets: every folder in it is the user's alone.
      std::error_code error;
      for (auto it = std::filesystem::recursive_directory_iterator(store, error);
           !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
      }
      // Its first files, the new folders themselves, and the store's name in its parent
      // outlast a power cut: git calls a store without HEAD or config no repository.
      for (const char* name : {"HEAD", "config", "objects", "refs/heads", "refs", "", ".."}) {
        const std::string path = store + "/" + name;
        const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return R::failure(common::os_error(path, errno));
        if (auto synced = common::sync(fd.get(), path); !synced) return synced.error();
      }
    }
    if (!opened) return opened.error();
    repo_ = std::move(*opened);
  }
  if (!create) return lock;
  // A log of the branch's tips lets a listing step over a damaged commit (see Store::walk),
  // and the branch's name kept makes a later host name change nothing. Stores made before
  // they had them get them too; a branch of another machine's name (as tests write) is not
  // this store's own.
  if (auto logged = set_setting(repo_.get(), store, "core.logAllRefUpdates", "always", true);
      !logged) {
    return logged.error();
  }
  if (!valid_branch(branch())) return lock;
  if (auto named = set_setting(repo_.get(), store, BRANCH_SETTING, branch(), true); !named) {
    return named.error();
  }
  return lock;
}

Status Store::rename_branch(const std::string& to) {
  if (auto opened = open_to_read(); !opened) return opened;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo_.get(), branch().c_str()) != 0) {
    return Status::failure(git::failure(path_, "reading " + branch()));
  }
  git_reference* renamed = nullptr;
  const std::string log = "renamed to " + to;
  const int code = git_reference_rename(&renamed, raw, to.c_str(), 0, log.c_str());
  git_reference_free(raw);
  git_reference_free(renamed);
  if (code != 0) return Status::failure(git::failure(path_, "renaming " + branch()));
  if (auto saved = set_setting(repo_.get(), path_, BRANCH_SETTING, to, false); !saved) return saved;
  branch_ = to;
  return {};
}

std::optional<LockInTheWay> Store::lock_in_the_way() const {
  return leftovers::lock_in_the_way(path_, branch());
}

Status Store::remove_lock(const std::string& name) {
  auto lock = StoreLock::take(path_);
  if (!lock) return lock.error();
  const std::string path = path_ + "/" + name;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? Status() : Status::failure(common::os_error(path, errno));
  }
  if (!S_ISREG(info.st_mode)) return Status::failure(path + ": not a regular file");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::failure(common::os_error(path, errno));
  }
  return {};
}

namespace {

// A git at work holds its lock files for moments: one younger than this is waited for.
constexpr std::time_t YOUNG_LOCK = 5 * 60;

// Waits while a young lock file of another program is in the way of `branch`, as long as
// `progress` hears and lets it; an older one, or one with nobody to tell of the wait, fails
// with NOT_RECORDED and says how old it is.
Status wait_for_locks(const Store& store, const safety::Progress& progress) {
  const auto started = std::chrono::steady_clock::now();
  while (const auto lock = store.lock_in_the_way()) {
    if (lock->age > YOUNG_LOCK || !progress) {
      return Status::failure(std::string(NOT_RECORDED) + lock->said);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    if (!progress(safety::Stage::waiting_for_lock, static_cast<std::uint64_t>(waited.count()), 0)) {
      return Status::failure(std::string(NOT_RECORDED) + "waiting for " + lock->name + " cancelled",
                             Failure::cancelled);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Writes `content` as a blob in pieces, so that a cancel is heard while a large one is
// compressed. A cancelled stream leaves no object behind.
Result<git_oid> write_blob(git_repository* repo, const std::string& store, const std::string& file,
                           std::string_view content, const safety::Progress& progress) {
  using R = Result<git_oid>;
  // A full disk or a file size limit comes back from libgit2 without its cause: errno,
  // cleared before each write, keeps it.
  const auto failed = [&] {
    return R::failure(git::failure(store, "writing the content of " + file, errno));
  };
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0) {
    return R::failure(git::failure(store, "opening the objects"));
  }
  git::Odb odb(raw_odb);
  git_odb_stream* raw = nullptr;
  errno = 0;
  if (git_odb_open_wstream(&raw, odb.get(), content.size(), GIT_OBJECT_BLOB) != 0) return failed();
  git::OdbStream stream(raw);
  for (std::size_t done = 0; done < content.size();) {
    if (progress && !progress(safety::Stage::recording, done, content.size())) {
      return R::failure(file + ": recording cancelled", Failure::cancelled);
    }
    const std::size_t piece = std::min(RECORD_PIECE, content.size() - done);
    errno = 0;
    if (git_odb_stream_write(stream.get(), content.data() + done, piece) != 0) return failed();
    done += piece;
  }
  git_oid id{};
  errno = 0;
  if (git_odb_stream_finalize_write(&id, stream.get()) != 0) return failed();
  return id;
}

}  // namespace

Result<Outcome> Store::record(const std::string& file, std::string_view content, Event event,
                              std::optional<std::time_t> when, const safety::Progress& progress,
                              const std::string& from) {
  using R = Result<Outcome>;
  if (content.size() > MAX_CONTENT) return too_large(file);
  const auto stored = tree_path(file);
  if (!stored) return R::failure(file + ": a path the history cannot hold");
  const auto parts = common::path_parts(*stored);

  auto lock = open_for_writing(progress);
  if (!lock) return lock.error();
  git_repository* repo = repo_.get();

  const std::time_t time = when.value_or(std::time(nullptr));
  struct tm local {};
  ::localtime_r(&time, &local);
  const std::string host = host_of(branch());
  const std::string login = identity_part(login_name());
  git_signature* raw_signature = nullptr;
  if (git_signature_new(&raw_signature, login.c_str(), identity_part(login + "@" + host).c_str(),
                        time, static_cast<int>(local.tm_gmtoff / 60)) != 0) {
    return R::failure(git::failure(path_, "making the commit's author"));
  }
  git::Signature signature(raw_signature);

  git_oid content_id{};
  if (git_odb_hash(&content_id, content.data(), content.size(), GIT_OBJECT_BLOB) != 0) {
    return R::failure(git::failure(path_, "hashing " + file));
  }

  std::optional<git_oid> blob;
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const auto tip = tip_of(branch());
    if (!tip && tip.kind() != Failure::not_found) return tip.error();
    Summary summary{event, file, content.size(), 0, 0, looks_binary(content), true, home_, from};
    std::optional<git_oid> root;
    if (tip) {
      auto parent = commit_at(*tip);
      if (!parent) return parent.error();
      root = *git_commit_tree_id(parent->get());
      auto previous = blob_at(*root, file);
      if (!previous) return previous.error();
      if (*previous && git_oid_equal(&**previous, &content_id)) return Outcome::unchanged;
      // The lines changed since the version before need a diff, which would stand between
      // Enter and the editor: they are counted when a listing first shows them.
      if (*previous) summary.counted = summary.binary;
    }
    if (summary.counted && !summary.binary) summary.added = count_lines(content);

    if (!blob) {
      // Only a record that writes is stopped by a lock file: an unchanged content is not.
      if (auto clear = wait_for_locks(*this, progress); !clear) return clear.error();
      auto written = write_blob(repo, path_, file, content, progress);
      if (!written) return written.error();
      blob = *written;
    }
    const auto tree = put_blob(repo, path_, root ? &*root : nullptr, parts, 0, *blob);
    if (!tree) return tree.error();
    const std::string message = compose_message(summary);
    const git_oid* parents[1] = {tip ? &*tip : nullptr};
    git_oid commit{};
    if (git_commit_create_from_ids(&commit, repo, nullptr, signature.get(), signature.get(),
                                   nullptr, message.c_str(), &*tree, tip ? 1 : 0, parents) != 0) {
      return R::failure(git::failure(path_, "writing the commit for " + file));
    }

    // libgit2 synced each object and the fan-out folder it went into, but not a fan-out
    // folder it had to make: that name goes to disk here, before the branch names the objects.
    if (auto synced = common::sync_folder(path_ + "/objects"); !synced) return synced.error();

    git_reference* moved = nullptr;
    const std::string log = subject_line(event, file);
    const int code =
        tip ? git_reference_create_matching(&moved, repo, branch().c_str(), &commit, 1, &*tip,
                                            log.c_str())
            : git_reference_create(&moved, repo, branch().c_str(), &commit, 0, log.c_str());
    git_reference_free(moved);
    if (code == GIT_ELOCKED) {
      // Taken by another program since the look before: it is said like any other.
      if (const auto in_the_way = lock_in_the_way()) {
        return R::failure(std::string(NOT_RECORDED) + in_the_way->said);
      }
      continue;
    }
    if (code == GIT_EMODIFIED || code == GIT_EEXISTS) continue;
    if (code != 0) return R::failure(git::failure(path_, "moving " + branch()));
    return Outcome::recorded;
  }
  return R::failure(path_ + ": " + branch() + " kept moving under us; " + file + " not recorded");
}

Result<Outcome> Store::record_from(const std::string& file, int fd, Event event,
                                   std::optional<std::time_t> when,
                                   const safety::Progress& progress, const std::string& from) {
  const auto content = common::read_all(fd, file, MAX_CONTENT);
  if (content) return record(file, *content, event, when, progress, from);
  if (content.kind() == Failure::beyond_limit) return too_large(file);
  return content.error();
}

Status Store::pack(bool whole) {
  // Too few to pack is nothing to do, and nothing to say, whatever state the store is in.
  if (!whole && packing::loose_count(path_) < packing::LOOSE_TO_PACK) return {};
  if (auto checked = check_folder(path_); !checked) {
    return checked.kind() == Failure::not_found ? Status() : checked;
  }
  auto lock = open_for_writing({}, false);
  if (!lock) return lock.error();
  return whole ? packing::pack_loose(repo_.get(), path_, 1, UINT64_MAX)
               : packing::pack_loose(repo_.get(), path_, packing::LOOSE_TO_PACK,
                                     packing::ROLL_UP_AFTER_EDIT);
}

}  // namespace history
