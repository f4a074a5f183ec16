#include "history/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "history/backup_record.h"
#include "history/git.h"
#include "history/hosts.h"
#include "history/leftovers.h"
#include "history/lock.h"
#include "history/loose.h"
#include "history/pack.h"

namespace history {

using common::Failure;
using common::Result;
using common::Status;

namespace {

constexpr const char* BACKUPS_FILE = "stowly-backups";
constexpr const char* FIGURES_FILE = "stowly-figures";
// The setting that names the store's branch, chosen once.
constexpr const char* BRANCH_SETTING = "stowly.branch";
// A record writes the content in pieces of this size, hearing a cancel between them.
constexpr std::size_t RECORD_PIECE = std::size_t{1} << 20;
constexpr int MAX_ATTEMPTS = 100;
// Commits read before the summaries are kept for the next window.
constexpr std::size_t KEEP_SUMMARIES_AFTER = 1000;

// Characters a ref name cannot hold (git-check-ref-format), and "/" since a host is one part.
bool bad_in_ref(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' ||
         c == '*' || c == '[' || c == '\\' || c == '/';
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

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

// The store folder must be a folder of the user's own that nobody else may write: anything
// else could hand us someone's planted history, or take ours.
Status check_folder(const std::string& store) {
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

// Writes the tree `base` with the blob `blob` at `parts[at..]`, nested trees made as needed.
Result<git_oid> put_blob(git_repository* repo, const std::string& store, const git_tree* base,
                         const std::vector<std::string>& parts, std::size_t at,
                         const git_oid& blob) {
  using R = Result<git_oid>;
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, repo, base) != 0) {
    return R::failure(git::failure(store, "building a tree"));
  }
  git::TreeBuilder builder(raw);
  const std::string& name = parts[at];
  git_oid written{};
  if (at + 1 == parts.size()) {
    if (git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &blob, GIT_FILEMODE_BLOB) !=
        0) {
      return R::failure(git::failure(store, "adding " + name + " to a tree"));
    }
  } else {
    git::Tree below;
    const git_tree_entry* entry = git_treebuilder_get(builder.get(), name.c_str());
    // A name recorded as a file that is now a folder on the way: the folder takes its place
    // in the newest tree; the file's versions stay in the commits that hold them.
    if (entry != nullptr && git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
      git_tree* tree = nullptr;
      if (git_tree_lookup(&tree, repo, git_tree_entry_id(entry)) != 0) {
        return R::failure(git::failure(store, "reading the tree of " + name));
      }
      below.reset(tree);
    }
    auto child = put_blob(repo, store, below.get(), parts, at + 1, blob);
    if (!child) return child;
    if (git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &*child, GIT_FILEMODE_TREE) !=
        0) {
      return R::failure(git::failure(store, "adding " + name + " to a tree"));
    }
  }
  if (git_treebuilder_write(&written, builder.get()) != 0) {
    return R::failure(git::failure(store, "writing a tree"));
  }
  return written;
}

// The entry at `parts` below the tree `root`, each tree checked before it is read;
// nothing when the path is not there.
Result<std::optional<std::pair<git_oid, git_object_t>>> entry_at(
    git_repository* repo, const std::string& store, const git_oid& root,
    const std::vector<std::string>& parts) {
  using Found = std::optional<std::pair<git_oid, git_object_t>>;
  using R = Result<Found>;
  git_oid tree_id = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto sound = loose::check(store, tree_id); !sound) return sound.error();
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, &tree_id) != 0) {
      return R::failure(git::failure(store, "reading the tree " + git::hex(tree_id)));
    }
    git::Tree tree(raw);
    const git_tree_entry* entry = git_tree_entry_byname(tree.get(), parts[i].c_str());
    if (entry == nullptr) return Found();
    const git_object_t type = git_tree_entry_type(entry);
    if (i + 1 == parts.size()) {
      // A symlink's blob is its target's name, a submodule another repository's commit:
      // neither is a version of a file.
      const git_filemode_t mode = git_tree_entry_filemode(entry);
      if (type != GIT_OBJECT_TREE && mode != GIT_FILEMODE_BLOB &&
          mode != GIT_FILEMODE_BLOB_EXECUTABLE) {
        return Found();
      }
      return Found(std::make_pair(*git_tree_entry_id(entry), type));
    }
    if (type != GIT_OBJECT_TREE) return Found();
    tree_id = *git_tree_entry_id(entry);
  }
  return Found();
}

// The commit `id`, checked before it is read when it may be loose: when `loose` (the store's
// loose objects, sorted) is given, only when it is among them.
Result<git::Commit> commit_at(git_repository* repo, const std::string& store, const git_oid& id,
                              const std::vector<git_oid>* loose = nullptr) {
  if (!loose || loose::holds(*loose, id)) {
    if (auto sound = loose::check(store, id); !sound) return sound.error();
  }
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) != 0) {
    return Result<git::Commit>::failure(git::failure(store, "reading the commit " + git::hex(id)));
  }
  return git::Commit(raw);
}

bool valid_branch(const std::string& name) {
  int valid = 0;
  return name.starts_with("refs/heads/") && git::start() &&
         git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid;
}

// The names of the references that `glob` matches.
Result<std::vector<std::string>> names_matching(git_repository* repo, const std::string& store,
                                                const std::string& glob) {
  std::vector<std::string> names;
  const int code = git_reference_foreach_glob(
      repo, glob.c_str(),
      [](const char* name, void* found) {
        static_cast<std::vector<std::string>*>(found)->emplace_back(name);
        return 0;
      },
      &names);
  if (code != 0 && code != GIT_ENOTFOUND) {
    return Result<std::vector<std::string>>::failure(git::failure(store, "listing " + glob));
  }
  return names;
}

}  // namespace

std::string host_branch() {
  std::string host = host_name();
  for (char& c : host) {
    if (bad_in_ref(static_cast<unsigned char>(c))) c = '-';
  }
  // What the character rule leaves may still break the rules about dots, "@{" and ".lock".
  for (std::size_t at = host.find(".."); at != std::string::npos; at = host.find("..")) {
    host[at] = '-';
  }
  for (std::size_t at = host.find("@{"); at != std::string::npos; at = host.find("@{")) {
    host[at] = '-';
  }
  if (!host.empty() && host.front() == '.') host.front() = '-';
  if (!host.empty() && host.back() == '.') host.back() = '-';
  if (host.size() >= 5 && host.substr(host.size() - 5) == ".lock") host[host.size() - 5] = '-';
  if (host == "@") host = "-";

  const std::string branch = "refs/heads/" + host;
  return !host.empty() && valid_branch(branch) ? branch : "refs/heads/localhost";
}

Store::Store(std::string path, std::string branch, std::string home)
    : path_(std::move(path)), branch_(std::move(branch)), home_(std::move(home)) {}

namespace {

// Opens the repository at `store` as it is; not_found when there is none.
Result<git::Repository> open_repository(const std::string& store) {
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

// The id of the commit the branch points at; nothing for a branch not made yet.
Result<std::optional<git_oid>> branch_tip(git_repository* repo, const std::string& store,
                                          const std::string& branch) {
  using R = Result<std::optional<git_oid>>;
  git_oid id{};
  const int code = git_reference_name_to_id(&id, repo, branch.c_str());
  if (code == GIT_ENOTFOUND) return std::optional<git_oid>();
  if (code != 0) return R::failure(git::failure(store, "reading " + branch));
  return std::optional<git_oid>(id);
}

// The branch the store records to: the one its settings name; in a store made before they
// named one, the branch of this host's name, else the only branch it has; in a new store,
// this host's.
std::string chosen_branch(const std::string& store) {
  const std::string own = host_branch();
  const auto repo = open_repository(store);
  if (!repo) return own;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo->get()) == 0) {
    const git::Config config(raw);
    const char* saved = nullptr;
    if (git_config_get_string(&saved, config.get(), BRANCH_SETTING) == 0 && valid_branch(saved)) {
      return saved;
    }
  }
  git_oid id{};
  if (git_reference_name_to_id(&id, repo->get(), own.c_str()) == 0) return own;
  const auto heads = names_matching(repo->get(), store, "refs/heads/*");
  return heads && heads->size() == 1 && valid_branch(heads->front()) ? heads->front() : own;
}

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

// Has the store keep a log of its branch's tips, which lets a listing step over a damaged
// commit (see Store::walk_ref), and the name of its branch, so that a later host name
// changes nothing. Stores made before they had them get them too.
Status keep_settings(git_repository* repo, const std::string& store, const std::string& branch) {
  if (auto logged = set_setting(repo, store, "core.logAllRefUpdates", "always", true); !logged) {
    return logged;
  }
  // A branch written under another machine's name (as tests do) is not this store's own.
  if (!valid_branch(branch)) return {};
  return set_setting(repo, store, BRANCH_SETTING, branch, true);
}

// Makes the store ready for a write, creating it when it is missing, and gives its lock,
// with whatever a writer killed halfway left cleared away.
Result<StoreLock> open_for_writing(const std::string& store, const std::string& branch,
                                   git::Repository& repo, const safety::Progress& progress = {}) {
  using R = Result<StoreLock>;
  if (auto checked = check_folder(store); !checked) {
    if (checked.kind() != Failure::not_found) return checked.error();
    if (auto made = common::make_folders(store, 0700); !made) return made.error();
    if (auto again = check_folder(store); !again) return again.error();
  }
  auto lock = StoreLock::take(store, progress);
  if (!lock) return lock.error();
  leftovers::clear(store, branch, lock->holder_died());
  if (!repo) {
    auto opened = open_repository(store);
    if (!opened && opened.kind() == Failure::not_found && new_or_half_made(store)) {
      git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
      options.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_NO_REINIT;
      options.initial_head = branch.c_str();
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
      for (const char* file : {"HEAD", "config"}) {
        const std::string path = store + "/" + file;
        const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return R::failure(common::os_error(path, errno));
        if (auto synced = common::sync(fd.get(), path); !synced) return synced.error();
      }
      for (const char* folder : {"objects", "refs/heads", "refs", ""}) {
        if (auto synced = leftovers::sync_folder(store + "/" + folder); !synced) {
          return synced.error();
        }
      }
      if (auto synced = leftovers::sync_folder(store + "/.."); !synced) return synced.error();
    }
    if (!opened) return opened.error();
    repo = std::move(*opened);
  }
  if (auto kept = keep_settings(repo.get(), store, branch); !kept) return kept.error();
  return lock;
}

}  // namespace

const std::string& Store::branch() const {
  if (branch_.empty()) branch_ = chosen_branch(path_);
  return branch_;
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
  const auto lock = leftovers::lock_in_the_way(path_, branch());
  if (!lock) return std::nullopt;
  const std::time_t age = std::max<std::time_t>(0, std::time(nullptr) - lock->left);
  return LockInTheWay{lock->name, age,
                      lock->name + " is in the way, left " + common::age_text(age) + " ago"};
}

Status Store::remove_lock(const std::string& name) {
  auto lock = StoreLock::take(path_);
  if (!lock) return lock.error();
  return leftovers::remove_lock(path_, name);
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
  if (content.size() > MAX_CONTENT) {
    return R::failure(file + ": larger than 64 MiB, so no version is kept in the history",
                      Failure::beyond_limit);
  }
  const auto stored = tree_path(file);
  if (!stored) return R::failure(file + ": a path the history cannot hold");
  const std::vector<std::string> parts = components_of(*stored);

  auto lock = open_for_writing(path_, branch(), repo_, progress);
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
    auto tip = branch_tip(repo, path_, branch());
    if (!tip) return tip.error();
    git::Commit parent;
    git::Tree tree;
    if (*tip) {
      auto commit = commit_at(repo, path_, **tip);
      if (!commit) return commit.error();
      parent = std::move(*commit);
      if (auto sound = loose::check(path_, *git_commit_tree_id(parent.get())); !sound) {
        return sound.error();
      }
      git_tree* raw_tree = nullptr;
      if (git_commit_tree(&raw_tree, parent.get()) != 0) {
        return R::failure(git::failure(path_, "reading the tree of " + git::hex(**tip)));
      }
      tree.reset(raw_tree);
    }

    Summary summary;
    summary.event = event;
    summary.path = file;
    summary.size = content.size();
    summary.binary = looks_binary(content);
    summary.home = home_;
    summary.from = from;

    std::optional<std::pair<git_oid, git_object_t>> previous;
    if (tree) {
      auto found = entry_at(repo, path_, *git_tree_id(tree.get()), parts);
      if (!found) return found.error();
      previous = *found;
    }
    if (previous && previous->second == GIT_OBJECT_BLOB) {
      if (git_oid_equal(&previous->first, &content_id)) return Outcome::unchanged;
      // The lines changed since the version before need a diff, which would stand between
      // Enter and the editor: they are counted when a listing first shows them.
      summary.counted = summary.binary;
    } else if (!summary.binary) {
      summary.added = count_lines(content);
    }

    if (!blob) {
      // Only a record that writes is stopped by a lock file: an unchanged content is not.
      if (auto clear = wait_for_locks(*this, progress); !clear) return clear.error();
      auto written = write_blob(repo, path_, file, content, progress);
      if (!written) return written.error();
      blob = *written;
    }
    auto new_tree_id = put_blob(repo, path_, tree.get(), parts, 0, *blob);
    if (!new_tree_id) return new_tree_id.error();
    git_tree* raw_new_tree = nullptr;
    if (git_tree_lookup(&raw_new_tree, repo, &*new_tree_id) != 0) {
      return R::failure(git::failure(path_, "reading the new tree"));
    }
    git::Tree new_tree(raw_new_tree);

    const std::string message = compose_message(summary);
    const git_commit* parents[1] = {parent.get()};
    git_oid commit{};
    if (git_commit_create(&commit, repo, nullptr, signature.get(), signature.get(), nullptr,
                          message.c_str(), new_tree.get(), parent ? 1 : 0, parents) != 0) {
      return R::failure(git::failure(path_, "writing the commit for " + file));
    }

    // libgit2 synced each object and the fan-out folder it went into, but not a fan-out
    // folder it had to make: that name goes to disk here, before the branch names the objects.
    if (auto synced = leftovers::sync_folder(path_ + "/objects"); !synced) return synced.error();

    git_reference* moved = nullptr;
    const std::string log = subject_line(event, file);
    const int code =
        *tip ? git_reference_create_matching(&moved, repo, branch().c_str(), &commit, 1, &**tip,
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
  using R = Result<Outcome>;
  const std::string too_large = file + ": larger than 64 MiB, so no version is kept in the history";
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > MAX_CONTENT) {
    return R::failure(too_large, Failure::beyond_limit);
  }
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return R::failure(common::os_error(file, errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > MAX_CONTENT) {
      return R::failure(too_large, Failure::beyond_limit);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return record(file, content, event, when, progress, from);
}

namespace {

// The figures kept beside the history, by commit id: lines "ID +ADDED -REMOVED" or
// "ID binary". A line cut short by a crash, or otherwise damaged, is passed over.
std::unordered_map<std::string, LineFigures> read_figures(const std::string& store) {
  std::unordered_map<std::string, LineFigures> figures;
  auto text = common::read_file(store + "/" + FIGURES_FILE);
  if (!text) return figures;
  std::string_view rest = *text;
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ') continue;
    if (const auto counted = parse_figures(line.substr(GIT_OID_HEXSZ + 1))) {
      figures[std::string(line.substr(0, GIT_OID_HEXSZ))] = *counted;
    }
  }
  return figures;
}

// What a commit of the store says of the version it records; nothing for a commit not in the
// store's message form, or naming a path the store could not have written.
std::optional<Summary> summary_of(const git_commit* commit) {
  const char* message = git_commit_message(commit);
  auto summary = parse_message(message == nullptr ? "" : message);
  if (!summary || !tree_path(summary->path)) return std::nullopt;
  return summary;
}

// What the listing knows of one commit of `host`'s when it records a version it looks for:
// one of `file`, or one whose summary `matches`.
class VersionReader {
 public:
  VersionReader(const std::string& store, std::string host, const std::string& file)
      : host_(std::move(host)),
        matches_([&file](const Summary& summary) { return summary.path == file; }),
        subject_end_(" " + subject_line(Event::added, file).substr(6)),
        figures_(read_figures(store)) {}
  VersionReader(const std::string& store, std::string host,
                std::function<bool(const Summary&)> matches)
      : host_(std::move(host)), matches_(std::move(matches)), figures_(read_figures(store)) {}

  std::optional<Version> version_of(const git_oid& id, const git_commit* commit) const {
    // Each commit names the one path it records on its first line, so a commit of another
    // path is passed over before its message is parsed.
    const std::string_view message = git_commit_message(commit);
    const std::string_view first = message.substr(0, message.find('\n'));
    if (!subject_end_.empty() && !first.ends_with(subject_end_)) return std::nullopt;
    auto summary = summary_of(commit);
    if (!summary || !matches_(*summary)) return std::nullopt;
    Version version;
    version.commit = git::hex(id);
    version.time = git_commit_time(commit);
    version.event = summary->event;
    version.size = summary->size;
    version.added = summary->added;
    version.removed = summary->removed;
    version.binary = summary->binary;
    version.counted = summary->counted;
    version.host = host_;
    version.path = std::move(summary->path);
    version.from = std::move(summary->from);
    if (!version.counted) {
      if (const auto kept = figures_.find(version.commit); kept != figures_.end()) {
        version.added = kept->second.added;
        version.removed = kept->second.removed;
        version.binary = kept->second.binary;
        version.counted = true;
      }
    }
    return version;
  }

 private:
  const std::string host_;
  const std::function<bool(const Summary&)> matches_;
  const std::string subject_end_;  // empty: every subject is parsed
  const std::unordered_map<std::string, LineFigures> figures_;
};

// What a walk gives `visit`: the versions `reader` finds.
CommitVisit each_version(VersionReader reader, const std::function<bool(const Version&)>& visit) {
  return [reader = std::move(reader), &visit](const git_oid& id, const git_commit* commit) {
    const std::optional<Version> version = reader.version_of(id, commit);
    return !version || visit(*version);
  };
}

// Store::walk_ref from `tip`.
Status walk(git_repository* repo, const std::string& store, const std::string& ref,
            const git_oid& tip, bool recover, const CommitVisit& visit, std::string* unreadable) {
  // Listed after the tip was read, so every loose commit the walk can meet is among them:
  // checking those alone halves the time of a long walk.
  const auto loose = loose::ids(store);
  if (!loose) return loose.error();
  git::Reflog log;
  std::size_t next_entry = 0;  // the log's entries before it were passed already
  git_oid id = tip;
  for (;;) {
    auto commit = commit_at(repo, store, id, &*loose);
    if (commit) {
      if (!visit(id, commit->get())) return {};
      if (git_commit_parentcount(commit->get()) == 0) return {};
      id = *git_commit_parent_id(commit->get(), 0);
      continue;
    }
    if (unreadable != nullptr && unreadable->empty()) *unreadable = commit.message();
    if (!recover) return {};
    git_reflog* raw = nullptr;
    if (!log && git_reflog_read(&raw, repo, ref.c_str()) == 0) log.reset(raw);
    const std::size_t count = log ? git_reflog_entrycount(log.get()) : 0;
    const auto named = [&](std::size_t i) {
      return git_reflog_entry_id_new(git_reflog_entry_byindex(log.get(), i));
    };
    while (next_entry < count && !git_oid_equal(named(next_entry), &id)) ++next_entry;
    if (++next_entry >= count) return {};
    id = *named(next_entry);
  }
}

}  // namespace

Status Store::open_to_read() {
  if (!repo_) {
    auto opened = open_repository(path_);
    if (!opened) {
      if (opened.kind() == Failure::not_found) {
        return Status::failure(path_ + ": no history", Failure::not_found);
      }
      return opened.error();
    }
    repo_ = std::move(*opened);
    return {};
  }
  return check_folder(path_);
}

Result<git_oid> Store::tip_of(const std::string& ref) {
  if (auto opened = open_to_read(); !opened) return opened.error();
  auto tip = branch_tip(repo_.get(), path_, ref);
  if (!tip) return tip.error();
  if (!*tip) return Result<git_oid>::failure(path_ + ": no history on " + ref, Failure::not_found);
  return **tip;
}

Status Store::walk_ref(const std::string& ref, bool recover, const CommitVisit& visit,
                       std::string* unreadable) {
  const auto tip = tip_of(ref);
  if (!tip) return tip.error();
  return walk(repo_.get(), path_, ref, *tip, recover, visit, unreadable);
}

Result<PathSummary> Store::summary(const std::string& file) {
  const auto tip = tip_of(branch());
  if (!tip) return tip.error();
  // A new window starts from what an earlier one summed up, and reads only the commits since.
  if (!summed_) summed_ = read_summaries(path_, branch());
  if (!summed_ || !git_oid_equal(&summed_->tip, &*tip)) {
    std::unordered_map<std::string, PathSummary> newer;
    bool grew = false;
    std::size_t read = 0;
    const auto sum = [&](const git_oid& id, const git_commit* commit) {
      if (summed_ && git_oid_equal(&id, &summed_->tip)) {
        grew = true;
        return false;
      }
      ++read;
      if (const std::optional<Summary> summary = summary_of(commit)) {
        PathSummary& path = newer[summary->path];
        if (path.versions++ == 0) {
          path.newest_time = git_commit_time(commit);
          path.newest_commit = git::hex(id);
        }
      }
      return true;
    };
    if (auto walked = walk(repo_.get(), path_, branch(), *tip, true, sum, nullptr); !walked) {
      return walked.error();
    }
    if (!grew) summed_ = Summed{};
    for (auto& [path, newest] : newer) {
      PathSummary& kept = summed_->paths[path];
      kept.versions += newest.versions;
      kept.newest_time = newest.newest_time;
      kept.newest_commit = std::move(newest.newest_commit);
    }
    summed_->tip = *tip;
    // Kept only after a long walk: a few commits past the kept tip cost less to read than
    // the file costs to write.
    if (read >= KEEP_SUMMARIES_AFTER) keep_summaries(path_, branch(), *summed_);
  }
  const auto found = summed_->paths.find(file);
  return found == summed_->paths.end() ? PathSummary{} : found->second;
}

Status Store::for_each_version(const std::string& file,
                               const std::function<bool(const Version&)>& visit,
                               std::string* unreadable) {
  return walk_ref(branch(), true,
                  each_version(VersionReader(path_, host_of(branch()), file), visit), unreadable);
}

Status Store::for_each_version_on(const std::string& ref, const std::string& host,
                                  const std::function<bool(const Summary&)>& matches,
                                  const std::function<bool(const Version&)>& visit,
                                  std::string* unreadable) {
  return walk_ref(ref, false, each_version(VersionReader(path_, host, matches), visit), unreadable);
}

Result<std::map<std::string, std::string>> Store::references(const std::string& prefix) {
  using Found = std::map<std::string, std::string>;
  if (auto opened = open_to_read(); !opened) {
    if (opened.kind() == Failure::not_found) return Found();
    return opened.error();
  }
  git_repository* repo = repo_.get();
  auto names = names_matching(repo, path_, prefix + "*");
  if (!names) return names.error();
  Found found;
  for (std::string& name : *names) {
    // A glob's "*" matches "/" as well; a name that does not start with the prefix is not one.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A reference naming something that is not there is left out, as if it were absent.
    git_oid id{};
    if (git_reference_name_to_id(&id, repo, name.c_str()) != 0) continue;
    found.emplace(std::move(name), git::hex(id));
  }
  return found;
}

Result<std::vector<Version>> Store::versions(const std::string& file, std::string* unreadable) {
  std::vector<Version> found;
  auto walked = for_each_version(
      file,
      [&](const Version& version) {
        found.push_back(version);
        return true;
      },
      unreadable);
  if (!walked) return walked.error();
  return found;
}

namespace {

// The content of the blob `blob`, the version of `file` in `commit`.
Result<std::string> blob_content(git_repository* repo, const std::string& store,
                                 const git_oid& blob, const std::string& file,
                                 const std::string& commit) {
  using R = Result<std::string>;
  if (auto sound = loose::check(store, blob); !sound) return sound.error();
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0) {
    return R::failure(git::failure(store, "opening the objects"));
  }
  git::Odb odb(raw_odb);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &blob) != 0) {
    return R::failure(git::failure(store, "reading " + file + " in " + commit));
  }
  if (size > MAX_CONTENT) {
    return R::failure(
        store + ": the version of " + file + " in " + commit + " is larger than 64 MiB",
        Failure::beyond_limit);
  }
  git_odb_object* raw_object = nullptr;
  if (git_odb_read(&raw_object, odb.get(), &blob) != 0) {
    return R::failure(git::failure(store, "reading " + file + " in " + commit));
  }
  git::OdbObject object(raw_object);
  return std::string(static_cast<const char*>(git_odb_object_data(object.get())),
                     git_odb_object_size(object.get()));
}

}  // namespace

Result<git_oid> Store::blob_of(const std::string& commit, const std::string& file) {
  using R = Result<git_oid>;
  if (auto opened = open_to_read(); !opened) return opened.error();
  git_repository* repo = repo_.get();
  const auto stored = tree_path(file);
  if (!stored) return R::failure(file + ": a path the history cannot hold", Failure::not_found);
  git_oid id{};
  if (commit.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, commit.c_str()) != 0) {
    return R::failure(path_ + ": " + commit + " is not a commit id", Failure::not_found);
  }
  auto found = commit_at(repo, path_, id);
  if (!found) return found.error();
  auto entry = entry_at(repo, path_, *git_commit_tree_id(found->get()), components_of(*stored));
  if (!entry) return entry.error();
  if (!*entry) {
    return R::failure(path_ + ": " + commit + " holds no version of " + file, Failure::not_found);
  }
  if ((*entry)->second != GIT_OBJECT_BLOB) {
    return R::failure(path_ + ": " + commit + " holds a folder at " + file, Failure::not_found);
  }
  return (*entry)->first;
}

Result<std::string> Store::read(const std::string& commit, const std::string& file) {
  auto blob = blob_of(commit, file);
  if (!blob) return blob.error();
  return blob_content(repo_.get(), path_, *blob, file, commit);
}

Result<std::uint64_t> Store::size_of(const std::string& commit, const std::string& file) {
  auto blob = blob_of(commit, file);
  if (!blob) return blob.error();
  git_odb* raw_odb = nullptr;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  const bool read = git_repository_odb(&raw_odb, repo_.get()) == 0 &&
                    git_odb_read_header(&size, &type, git::Odb(raw_odb).get(), &*blob) == 0;
  if (!read) return Result<std::uint64_t>::failure(git::failure(path_, "reading " + file));
  return static_cast<std::uint64_t>(size);
}

Result<std::string> Store::read_recorded(const std::string& commit) {
  using R = Result<std::string>;
  if (auto opened = open_to_read(); !opened) return opened.error();
  git_oid id{};
  if (commit.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, commit.c_str()) != 0) {
    return R::failure(path_ + ": " + commit + " is not a commit id", Failure::not_found);
  }
  auto found = commit_at(repo_.get(), path_, id);
  if (!found) return found.error();
  const char* message = git_commit_message(found->get());
  const auto summary = parse_message(message == nullptr ? "" : message);
  if (!summary) {
    return R::failure(path_ + ": " + commit + " is not a version", Failure::not_found);
  }
  return read(commit, summary->path);
}

Result<Change> Store::read_change(const std::string& commit, const std::string& file) {
  auto after = read(commit, file);
  if (!after) return after.error();
  Change change;
  change.after = std::move(*after);
  git_repository* repo = repo_.get();
  git_oid id{};
  git_oid_fromstr(&id, commit.c_str());
  auto found = commit_at(repo, path_, id);
  if (!found) return found.error();
  if (git_commit_parentcount(found->get()) == 0) return change;
  const git_oid parent_id = *git_commit_parent_id(found->get(), 0);
  auto parent = commit_at(repo, path_, parent_id);
  if (!parent) return parent.error();
  auto entry =
      entry_at(repo, path_, *git_commit_tree_id(parent->get()), components_of(*tree_path(file)));
  if (!entry) return entry.error();
  // Nothing at the path before, or a folder there: the version added every line it has.
  if (!*entry || (*entry)->second != GIT_OBJECT_BLOB) return change;
  auto before = blob_content(repo, path_, (*entry)->first, file, git::hex(parent_id));
  if (!before) return before.error();
  change.before = std::move(*before);
  return change;
}

void Store::keep_figures(const std::string& commit, const LineFigures& figures) {
  if (!check_folder(path_)) return;
  const std::string line = commit + " " + figures_text(figures) + "\n";
  const std::string path = path_ + "/" + FIGURES_FILE;
  const common::UniqueFd fd(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd) return;
  // One write: a line is added whole, or cut short by a crash and then passed over. A line
  // not written, or cut short by a full disk, costs only counting that version again when it
  // is next shown, and is never read as wrong figures: so it is not reported.
  if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
}

Status Store::pack(bool whole) {
  // Too few to pack is nothing to do, and nothing to say, whatever state the store is in.
  if (!whole && packing::loose_count(path_) < packing::LOOSE_TO_PACK) return {};
  if (auto checked = check_folder(path_); !checked) {
    return checked.kind() == Failure::not_found ? Status() : checked;
  }
  auto lock = StoreLock::take(path_);
  if (!lock) return lock.error();
  leftovers::clear(path_, branch(), lock->holder_died());
  if (!repo_) {
    auto opened = open_repository(path_);
    if (!opened) return opened.error();
    repo_ = std::move(*opened);
  }
  return whole ? packing::pack_loose(repo_.get(), path_, 1, UINT64_MAX)
               : packing::pack_loose(repo_.get(), path_, packing::LOOSE_TO_PACK,
                                     packing::ROLL_UP_AFTER_EDIT);
}

}  // namespace history

namespace history {

Status Store::note_backup(const std::string& backup, const std::string& source, std::uint32_t crc32,
                          std::uint64_t size) {
  auto lock = open_for_writing(path_, branch(), repo_);
  if (!lock) return lock.error();
  const std::string record = path_ + "/" + BACKUPS_FILE;
  std::vector<BackupEntry> entries;
  if (common::exists(record)) {
    auto text = common::read_file(record);
    if (!text) return text.error();
    auto decoded = decode_backup_entries(*text);
    if (!decoded) return Status::failure(record + ": damaged, so it is left as it is");
    entries = std::move(*decoded);
  }
  std::erase_if(entries, [&](const BackupEntry& entry) { return entry.backup == backup; });
  entries.push_back(BackupEntry{backup, source, crc32, size});

  // A new file renamed over the old one: a reader sees the one or the other, never half.
  return common::replace_file(record, encode_backup_entries(entries), 0600);
}

Result<std::string> Store::backup_source(const std::string& backup, std::uint32_t crc32,
                                         std::uint64_t size) {
  using R = Result<std::string>;
  if (auto checked = check_folder(path_); !checked) return checked.error();
  const std::string record = path_ + "/" + BACKUPS_FILE;
  if (!common::exists(record)) {
    return R::failure(path_ + ": no record of " + backup, Failure::not_found);
  }
  auto text = common::read_file(record);
  if (!text) return text.error();
  const auto entries = decode_backup_entries(*text);
  if (!entries) return R::failure(record + ": damaged");
  for (const BackupEntry& entry : *entries) {
    if (entry.backup == backup && entry.crc32 == crc32 && entry.size == size) return entry.source;
  }
  return R::failure(path_ + ": no record of " + backup, Failure::not_found);
}

}  // namespace history
