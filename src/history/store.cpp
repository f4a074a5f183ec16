#include "history/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/files.h"
#include "history/backup_record.h"
#include "history/git.h"
#include "history/loose.h"
#include "history/pack.h"

namespace history {

using common::Failure;
using common::Result;
using common::Status;

namespace {

constexpr const char* LOCK_FILE = "stowly.lock";
constexpr const char* BACKUPS_FILE = "stowly-backups";
constexpr int MAX_ATTEMPTS = 100;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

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
    const std::string value = environment(variable);
    if (!value.empty()) return value;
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

// Creates the missing folders of `folder`, each at 0700.
Status make_private_folders(const std::string& folder) {
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    const std::size_t slash = folder.find('/', pos);
    const std::string prefix = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    pos = slash == std::string::npos ? folder.size() + 1 : slash + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      ::chmod(prefix.c_str(), 0700);
      continue;
    }
    const int error = errno;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return Status::failure(common::os_error(prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

// The store's lock, held while it lives: writes and packing happen one process at a time.
class Lock {
 public:
  static Result<Lock> take(const std::string& store) {
    const std::string path = store + "/" + LOCK_FILE;
    common::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) return Result<Lock>::failure(common::os_error(path, errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Result<Lock>::failure(common::os_error(path, errno));
    }
    return Lock(std::move(fd));
  }

 private:
  explicit Lock(common::UniqueFd fd) : fd_(std::move(fd)) {}
  common::UniqueFd fd_;  // closing it lets go of the lock
};

bool only_lock_file_in(const std::string& store) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store, error)) {
    if (entry.path().filename() != LOCK_FILE) return false;
  }
  return !error;
}

std::vector<std::string> components_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view part =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return parts;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Lines added and removed going from `before` to `after`, as git's diff counts them.
Result<std::pair<std::uint64_t, std::uint64_t>> line_changes(const std::string& store,
                                                             std::string_view before,
                                                             std::string_view after) {
  using R = Result<std::pair<std::uint64_t, std::uint64_t>>;
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_FORCE_TEXT;
  options.context_lines = 0;
  git_patch* raw = nullptr;
  if (git_patch_from_buffers(&raw, before.data(), before.size(), nullptr, after.data(),
                             after.size(), nullptr, &options) != 0) {
    return R::failure(git::failure(store, "counting changed lines"));
  }
  git::Patch patch(raw);
  std::size_t added = 0;
  std::size_t removed = 0;
  if (git_patch_line_stats(nullptr, &added, &removed, patch.get()) != 0) {
    return R::failure(git::failure(store, "counting changed lines"));
  }
  return std::make_pair(std::uint64_t{added}, std::uint64_t{removed});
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

// The committer's time from a raw commit: "committer NAME <EMAIL> TIME ZONE".
std::int64_t time_of(std::string_view line) {
  const std::size_t zone = line.rfind(' ');
  if (zone == std::string_view::npos || zone == 0) return 0;
  const std::size_t start = line.rfind(' ', zone - 1);
  if (start == std::string_view::npos) return 0;
  std::int64_t seconds = 0;
  for (std::size_t i = start + 1; i < zone; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    seconds = seconds * 10 + (line[i] - '0');
  }
  return seconds;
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
    if (i + 1 == parts.size()) return Found(std::make_pair(*git_tree_entry_id(entry), type));
    if (type != GIT_OBJECT_TREE) return Found();
    tree_id = *git_tree_entry_id(entry);
  }
  return Found();
}

// The commit `id`, checked before it is read.
Result<git::Commit> commit_at(git_repository* repo, const std::string& store, const git_oid& id) {
  if (auto sound = loose::check(store, id); !sound) return sound.error();
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) != 0) {
    return Result<git::Commit>::failure(git::failure(store, "reading the commit " + git::hex(id)));
  }
  return git::Commit(raw);
}

// The blob `id`, checked before it is read.
Result<git::Blob> blob_at(git_repository* repo, const std::string& store, const git_oid& id) {
  if (auto sound = loose::check(store, id); !sound) return sound.error();
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) != 0) {
    return Result<git::Blob>::failure(git::failure(store, "reading the object " + git::hex(id)));
  }
  return git::Blob(raw);
}

}  // namespace

std::string store_path(const std::string& home) {
  const std::string state = environment("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return state + "/stowly/history.git";
  return home + "/.local/state/stowly/history.git";
}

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

  // Without libgit2 the store cannot be opened either, so the name then matters to nothing.
  int valid = 0;
  const std::string branch = "refs/heads/" + host;
  if (!host.empty() && git::start() && git_reference_name_is_valid(&valid, branch.c_str()) == 0 &&
      valid) {
    return branch;
  }
  return "refs/heads/localhost";
}

std::optional<std::string> tree_path(std::string_view path) {
  const std::vector<std::string> parts = components_of(path);
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& part : parts) {
    if (part == "." || part == ".." || same_ignoring_case(part, ".git")) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

struct Store::Repository {
  git::Repository repo;
};

Store::Store(std::string path, std::string branch)
    : path_(std::move(path)), branch_(std::move(branch)) {}

const std::string& Store::branch() const {
  if (branch_.empty()) branch_ = host_branch();
  return branch_;
}
Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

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

// Makes the store ready for a write, creating it when it is missing, and gives its lock.
Result<Lock> open_for_writing(const std::string& store, const std::string& branch,
                              std::unique_ptr<Store::Repository>& repo) {
  using R = Result<Lock>;
  if (auto checked = check_folder(store); !checked) {
    if (checked.kind() != Failure::not_found) return checked.error();
    if (auto made = make_private_folders(store); !made) return made.error();
    if (auto again = check_folder(store); !again) return again.error();
  }
  auto lock = Lock::take(store);
  if (!lock) return lock.error();
  if (repo) return lock;

  auto opened = open_repository(store);
  if (!opened && opened.kind() == Failure::not_found && only_lock_file_in(store)) {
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
  }
  if (!opened) return opened.error();
  repo = std::make_unique<Store::Repository>(Store::Repository{std::move(*opened)});
  return lock;
}

}  // namespace

Result<Outcome> Store::record(const std::string& file, std::string_view content, Event event,
                              std::optional<std::time_t> when) {
  using R = Result<Outcome>;
  if (content.size() > MAX_CONTENT) {
    return R::failure(file + ": larger than 64 MiB, so no version is kept in the history",
                      Failure::beyond_limit);
  }
  const auto stored = tree_path(file);
  if (!stored) return R::failure(file + ": a path the history cannot hold");
  const std::vector<std::string> parts = components_of(*stored);

  auto lock = open_for_writing(path_, branch(), repo_);
  if (!lock) return lock.error();
  git_repository* repo = repo_->repo.get();

  const std::time_t time = when.value_or(std::time(nullptr));
  struct tm local {};
  ::localtime_r(&time, &local);
  const std::string host = branch().substr(branch().rfind('/') + 1);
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
    summary.added = summary.binary ? 0 : count_lines(content);

    std::optional<std::pair<git_oid, git_object_t>> previous;
    if (tree) {
      auto found = entry_at(repo, path_, *git_tree_id(tree.get()), parts);
      if (!found) return found.error();
      previous = *found;
    }
    if (previous && previous->second == GIT_OBJECT_BLOB) {
      if (git_oid_equal(&previous->first, &content_id)) return Outcome::unchanged;
      auto before = blob_at(repo, path_, previous->first);
      if (!before) return before.error();
      const auto before_size = static_cast<std::uint64_t>(git_blob_rawsize(before->get()));
      if (!summary.binary && before_size <= MAX_CONTENT) {
        auto changes = line_changes(
            path_,
            std::string_view(static_cast<const char*>(git_blob_rawcontent(before->get())),
                             static_cast<std::size_t>(before_size)),
            content);
        if (!changes) return changes.error();
        summary.added = changes->first;
        summary.removed = changes->second;
      }
    }

    git_oid blob{};
    if (git_blob_create_from_buffer(&blob, repo, content.data(), content.size()) != 0) {
      return R::failure(git::failure(path_, "writing the content of " + file));
    }
    auto new_tree_id = put_blob(repo, path_, tree.get(), parts, 0, blob);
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

    git_reference* moved = nullptr;
    const std::string log = subject_line(event, file);
    const int code =
        *tip ? git_reference_create_matching(&moved, repo, branch().c_str(), &commit, 1, &**tip,
                                             log.c_str())
             : git_reference_create(&moved, repo, branch().c_str(), &commit, 0, log.c_str());
    git_reference_free(moved);
    if (code == GIT_EMODIFIED || code == GIT_EEXISTS || code == GIT_ELOCKED) continue;
    if (code != 0) return R::failure(git::failure(path_, "moving " + branch()));

    // The version is kept; packing only saves room, and a failure there leaves every object
    // loose and readable, to be packed by a later record.
    if (packing::fan_out_folders(path_) >= LOOSE_FOLDERS_TO_PACK) {
      (void)packing::pack_loose(repo, path_, packing::ROLL_UP_WHILE_RECORDING);
    }
    return Outcome::recorded;
  }
  return R::failure(path_ + ": " + branch() + " kept moving under us; " + file + " not recorded");
}

Result<Outcome> Store::record_from(const std::string& file, int fd, Event event,
                                   std::optional<std::time_t> when) {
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
  return record(file, content, event, when);
}

Status Store::for_each_version(const std::string& file,
                               const std::function<bool(const Version&)>& visit) {
  if (!repo_) {
    auto opened = open_repository(path_);
    if (!opened) {
      if (opened.kind() == Failure::not_found) {
        return Status::failure(path_ + ": no history", Failure::not_found);
      }
      return opened.error();
    }
    repo_ = std::make_unique<Repository>(Repository{std::move(*opened)});
  } else if (auto checked = check_folder(path_); !checked) {
    return checked;
  }
  git_repository* repo = repo_->repo.get();
  auto tip = branch_tip(repo, path_, branch());
  if (!tip) return tip.error();
  if (!*tip) return Status::failure(path_ + ": no history on " + branch(), Failure::not_found);

  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0)
    return Status::failure(git::failure(path_, "opening the objects"));
  git::Odb odb(raw_odb);
  // Read after the tip, so every loose object the walk can meet is among them.
  const std::vector<git_oid> loose_now = loose::ids(path_);

  // Each commit names the one path it records on its first line, so the walk reads only
  // commit objects, raw, and never a tree.
  const std::string subject_end = " " + subject_line(Event::added, file).substr(6);
  git_oid id = **tip;
  for (;;) {
    if (loose::holds(loose_now, id)) {
      if (auto sound = loose::check(path_, id); !sound) return sound;
    }
    git_odb_object* raw_object = nullptr;
    if (git_odb_read(&raw_object, odb.get(), &id) != 0) {
      return Status::failure(git::failure(path_, "reading the commit " + git::hex(id)));
    }
    git::OdbObject object(raw_object);
    if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) {
      return Status::failure(path_ + ": " + git::hex(id) + " is not a commit");
    }
    const std::string_view data(static_cast<const char*>(git_odb_object_data(object.get())),
                                git_odb_object_size(object.get()));

    std::optional<git_oid> parent;
    std::int64_t time = 0;
    std::size_t pos = 0;
    while (pos < data.size() && data[pos] != '\n') {
      std::size_t end = data.find('\n', pos);
      if (end == std::string_view::npos) end = data.size();
      const std::string_view line = data.substr(pos, end - pos);
      if (!parent && line.size() >= 7 + GIT_OID_HEXSZ && line.substr(0, 7) == "parent ") {
        git_oid parsed{};
        if (git_oid_fromstrn(&parsed, line.data() + 7, GIT_OID_HEXSZ) == 0) parent = parsed;
      } else if (line.substr(0, 10) == "committer ") {
        time = time_of(line);
      }
      pos = end + 1;
    }
    const std::string_view message = pos < data.size() ? data.substr(pos + 1) : std::string_view();
    const std::size_t first_end = message.find('\n');
    const std::string_view first = message.substr(0, first_end);
    if (first.size() > subject_end.size() &&
        first.substr(first.size() - subject_end.size()) == subject_end) {
      const auto summary = parse_message(message);
      if (summary && summary->path == file) {
        Version version;
        version.commit = git::hex(id);
        version.time = time;
        version.event = summary->event;
        version.size = summary->size;
        version.added = summary->added;
        version.removed = summary->removed;
        version.binary = summary->binary;
        if (!visit(version)) return {};
      }
    }
    if (!parent) return {};
    id = *parent;
  }
}

Result<std::vector<Version>> Store::versions(const std::string& file) {
  std::vector<Version> found;
  auto walked = for_each_version(file, [&](const Version& version) {
    found.push_back(version);
    return true;
  });
  if (!walked) return walked.error();
  return found;
}

Result<std::string> Store::read(const std::string& commit, const std::string& file) {
  using R = Result<std::string>;
  if (!repo_) {
    auto opened = open_repository(path_);
    if (!opened) {
      if (opened.kind() == Failure::not_found) {
        return R::failure(path_ + ": no history", Failure::not_found);
      }
      return opened.error();
    }
    repo_ = std::make_unique<Repository>(Repository{std::move(*opened)});
  } else if (auto checked = check_folder(path_); !checked) {
    return checked.error();
  }
  git_repository* repo = repo_->repo.get();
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
  const git_oid blob = (*entry)->first;
  if (auto sound = loose::check(path_, blob); !sound) return sound.error();

  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0) {
    return R::failure(git::failure(path_, "opening the objects"));
  }
  git::Odb odb(raw_odb);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &blob) != 0) {
    return R::failure(git::failure(path_, "reading " + file + " in " + commit));
  }
  if (size > MAX_CONTENT) {
    return R::failure(
        path_ + ": the version of " + file + " in " + commit + " is larger than 64 MiB",
        Failure::beyond_limit);
  }
  git_odb_object* raw_object = nullptr;
  if (git_odb_read(&raw_object, odb.get(), &blob) != 0) {
    return R::failure(git::failure(path_, "reading " + file + " in " + commit));
  }
  git::OdbObject object(raw_object);
  return std::string(static_cast<const char*>(git_odb_object_data(object.get())),
                     git_odb_object_size(object.get()));
}

Status Store::pack() {
  if (auto checked = check_folder(path_); !checked) return checked;
  auto lock = Lock::take(path_);
  if (!lock) return lock.error();
  if (!repo_) {
    auto opened = open_repository(path_);
    if (!opened) return opened.error();
    repo_ = std::make_unique<Repository>(Repository{std::move(*opened)});
  }
  return packing::pack_loose(repo_->repo.get(), path_, SIZE_MAX);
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
  auto temp = common::create_temp(path_, std::string(BACKUPS_FILE) + ".XXXXXX", 0600);
  if (!temp) return temp.error();
  const std::string text = encode_backup_entries(entries);
  if (Status written = common::write_all(temp->fd().get(), temp->path(), text.data(), text.size());
      !written) {
    return written;
  }
  if (::fsync(temp->fd().get()) != 0) return Status::failure(common::os_error(temp->path(), errno));
  if (Status closed = temp->fd().close(temp->path()); !closed) return closed;
  if (::rename(temp->path().c_str(), record.c_str()) != 0) {
    return Status::failure(common::os_error(record, errno));
  }
  temp->keep();
  return {};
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
