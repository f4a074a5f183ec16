// Where the store is read: the walk along a branch's first parents, the versions and
// summaries it gives, and the contents commits hold.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/paths.h"
#include "history/git.h"
#include "history/hosts.h"
#include "history/store.h"

namespace history {

using common::Failure;
using common::Result;
using common::Status;

namespace {

// Commits read before the summaries are kept for the next window.
constexpr std::size_t KEEP_SUMMARIES_AFTER = 1000;

// What a commit of the store says of the version it records; nothing for a commit not in the
// store's message form, or naming a path the store could not have written.
std::optional<Summary> summary_of(const git_commit* commit) {
  auto summary = parse_message(git_commit_message(commit));
  if (!summary || !tree_path(summary->path)) return std::nullopt;
  return summary;
}

// The size of the object `id`, read from its header alone.
Result<std::uint64_t> size_at(git_repository* repo, const std::string& store, const git_oid& id,
                              const std::string& what) {
  git_odb* raw_odb = nullptr;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_repository_odb(&raw_odb, repo) != 0 ||
      git_odb_read_header(&size, &type, git::Odb(raw_odb).get(), &id) != 0) {
    return Result<std::uint64_t>::failure(git::failure(store, "reading " + what));
  }
  return static_cast<std::uint64_t>(size);
}

Result<std::string> content_at(git_repository* repo, const std::string& store, const git_oid& blob,
                               const std::string& what) {
  using R = Result<std::string>;
  if (auto sound = loose::check(store, blob); !sound) return sound.error();
  const auto size = size_at(repo, store, blob, what);
  if (!size) return size.error();
  if (*size > MAX_CONTENT) {
    return R::failure(store + ": the version of " + what + " is larger than 64 MiB",
                      Failure::beyond_limit);
  }
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &blob) != 0) {
    return R::failure(git::failure(store, "reading " + what));
  }
  const git::Blob content(raw);
  return std::string(static_cast<const char*>(git_blob_rawcontent(content.get())),
                     static_cast<std::size_t>(git_blob_rawsize(content.get())));
}

}  // namespace

// The commit `id`, checked first when it may be loose (in the sorted `loose`, when given).
Result<git::Commit> Store::commit_at(const git_oid& id, const std::vector<git_oid>* loose) {
  if (!loose || std::binary_search(loose->begin(), loose->end(), id, git::less)) {
    if (auto sound = loose::check(path_, id); !sound) return sound.error();
  }
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo_.get(), &id) != 0) {
    return Result<git::Commit>::failure(git::failure(path_, "reading the commit " + git::hex(id)));
  }
  return git::Commit(raw);
}

// The regular file's blob at `file` below the tree `root`; nothing when there is none.
Result<std::optional<git_oid>> Store::blob_at(const git_oid& root, const std::string& file) {
  using R = Result<std::optional<git_oid>>;
  const std::string stored = tree_path(file).value_or("");
  git_oid id = root;
  git_filemode_t mode = GIT_FILEMODE_TREE;
  for (const std::string_view part : common::path_parts(stored)) {
    if (mode != GIT_FILEMODE_TREE) return std::optional<git_oid>();
    // Each tree is checked before libgit2 reads it.
    if (auto sound = loose::check(path_, id); !sound) return sound.error();
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo_.get(), &id) != 0) {
      return R::failure(git::failure(path_, "reading the tree " + git::hex(id)));
    }
    const git::Tree tree(raw);
    const git_tree_entry* entry = git_tree_entry_byname(tree.get(), std::string(part).c_str());
    if (entry == nullptr) return std::optional<git_oid>();
    mode = git_tree_entry_filemode(entry);
    id = *git_tree_entry_id(entry);
  }
  // A symlink's blob is its target's name, a submodule another repository's commit: neither
  // is a version of a file.
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) {
    return std::optional<git_oid>();
  }
  return std::optional<git_oid>(id);
}

Result<git_oid> Store::tip_of(const std::string& ref) {
  if (auto opened = open_to_read(); !opened) return opened.error();
  git_oid id{};
  const int code = git_reference_name_to_id(&id, repo_.get(), ref.c_str());
  if (code == GIT_ENOTFOUND) {
    return Result<git_oid>::failure(path_ + ": no history on " + ref, Failure::not_found);
  }
  if (code != 0) return Result<git_oid>::failure(git::failure(path_, "reading " + ref));
  return id;
}

// Gives `visit` the commits along the first parents from `tip`, newest first, until it returns
// false. A commit that cannot be read ends the walk, the first such cause in `unreadable`;
// with `recover`, the walk goes on from the newest readable commit that `ref` named before
// it, as the ref's log tells: libgit2's revision walk cannot step over a commit like that.
Status Store::walk(const std::string& ref, const git_oid& tip, bool recover,
                   const std::function<bool(const git_oid&, const git_commit*)>& visit,
                   std::string* unreadable) {
  // Listed after the tip was read, so every loose commit the walk can meet is among them:
  // checking those alone halves the time of a long walk.
  const auto loose = loose::ids(path_);
  if (!loose) return loose.error();
  git::Reflog log;
  std::size_t next_entry = 0;  // the log's entries before it were passed already
  for (git_oid id = tip;;) {
    auto commit = commit_at(id, &*loose);
    if (commit) {
      if (!visit(id, commit->get()) || git_commit_parentcount(commit->get()) == 0) return {};
      id = *git_commit_parent_id(commit->get(), 0);
      continue;
    }
    if (unreadable != nullptr && unreadable->empty()) *unreadable = commit.message();
    if (!recover) return {};
    git_reflog* raw = nullptr;
    if (!log && git_reflog_read(&raw, repo_.get(), ref.c_str()) == 0) log.reset(raw);
    const std::size_t count = log ? git_reflog_entrycount(log.get()) : 0;
    const auto named = [&](std::size_t i) {
      return git_reflog_entry_id_new(git_reflog_entry_byindex(log.get(), i));
    };
    while (next_entry < count && !git_oid_equal(named(next_entry), &id)) ++next_entry;
    if (++next_entry >= count) return {};
    id = *named(next_entry);
  }
}

// The versions on `ref` whose first line ends with `subject_end` and whose summary `matches`,
// each with `host` as its machine.
Status Store::list(const std::string& ref, bool recover, const std::string& host,
                   const std::string& subject_end,
                   const std::function<bool(const Summary&)>& matches,
                   const std::function<bool(const Version&)>& visit, std::string* unreadable) {
  const auto tip = tip_of(ref);
  if (!tip) return tip.error();
  const auto figures = kept_figures();
  const auto each = [&](const git_oid& id, const git_commit* commit) {
    const std::string_view message = git_commit_message(commit);
    if (!message.substr(0, message.find('\n')).ends_with(subject_end)) return true;
    auto summary = summary_of(commit);
    if (!summary || !matches(*summary)) return true;
    Version version{
        git::hex(id),   git_commit_time(commit),  summary->event,          summary->size,
        summary->added, summary->removed,         summary->binary,         summary->counted,
        host,           std::move(summary->path), std::move(summary->from)};
    if (const auto kept = figures.find(version.commit); !version.counted && kept != figures.end()) {
      version.added = kept->second.added;
      version.removed = kept->second.removed;
      version.binary = kept->second.binary;
      version.counted = true;
    }
    return visit(version);
  };
  return walk(ref, *tip, recover, each, unreadable);
}

Status Store::for_each_version(const std::string& file,
                               const std::function<bool(const Version&)>& visit,
                               std::string* unreadable) {
  // Each commit names the one path it records on its first line, so a commit of another
  // path is passed over before its message is parsed.
  const std::string subject_end = " " + subject_line(Event::added, file).substr(6);
  return list(
      branch(), true, host_of(branch()), subject_end,
      [&file](const Summary& summary) { return summary.path == file; }, visit, unreadable);
}

Status Store::for_each_version_on(const std::string& ref, const std::string& host,
                                  const std::function<bool(const Summary&)>& matches,
                                  const std::function<bool(const Version&)>& visit,
                                  std::string* unreadable) {
  return list(ref, false, host, "", matches, visit, unreadable);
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
    if (auto walked = walk(branch(), *tip, true, sum, nullptr); !walked) return walked.error();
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

Result<std::map<std::string, std::string>> Store::references(const std::string& prefix) {
  using Found = std::map<std::string, std::string>;
  if (auto opened = open_to_read(); !opened) {
    if (opened.kind() == Failure::not_found) return Found();
    return opened.error();
  }
  std::vector<std::string> names;
  const auto add = [](const char* name, void* names) {
    static_cast<std::vector<std::string>*>(names)->emplace_back(name);
    return 0;
  };
  const int code = git_reference_foreach_glob(repo_.get(), (prefix + "*").c_str(), add, &names);
  if (code != 0 && code != GIT_ENOTFOUND) {
    return Result<Found>::failure(git::failure(path_, "listing " + prefix + "*"));
  }
  Found found;
  for (std::string& name : names) {
    // A glob's "*" matches "/" as well; a name that does not start with the prefix is not
    // one. A reference naming something that is not there is left out, as if it were absent.
    git_oid id{};
    if (name.starts_with(prefix) && git_reference_name_to_id(&id, repo_.get(), name.c_str()) == 0) {
      found.emplace(std::move(name), git::hex(id));
    }
  }
  return found;
}

// The commit `commit` (hex id) names; not_found for a text that names none.
Result<git::Commit> Store::commit_named(const std::string& commit) {
  if (auto opened = open_to_read(); !opened) return opened.error();
  git_oid id{};
  if (commit.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, commit.c_str()) != 0) {
    return Result<git::Commit>::failure(path_ + ": " + commit + " is not a commit id",
                                        Failure::not_found);
  }
  return commit_at(id);
}

Result<git_oid> Store::blob_of(const std::string& commit, const std::string& file) {
  auto found = commit_named(commit);
  if (!found) return found.error();
  auto blob = blob_at(*git_commit_tree_id(found->get()), file);
  if (!blob) return blob.error();
  if (!*blob) {
    return Result<git_oid>::failure(path_ + ": " + commit + " holds no version of " + file,
                                    Failure::not_found);
  }
  return **blob;
}

Result<std::string> Store::read(const std::string& commit, const std::string& file) {
  auto blob = blob_of(commit, file);
  if (!blob) return blob.error();
  return content_at(repo_.get(), path_, *blob, file + " in " + commit);
}

Result<std::uint64_t> Store::size_of(const std::string& commit, const std::string& file) {
  auto blob = blob_of(commit, file);
  if (!blob) return blob.error();
  return size_at(repo_.get(), path_, *blob, file);
}

Result<std::string> Store::read_recorded(const std::string& commit) {
  auto found = commit_named(commit);
  if (!found) return found.error();
  const auto summary = parse_message(git_commit_message(found->get()));
  if (!summary) {
    return Result<std::string>::failure(path_ + ": " + commit + " is not a version",
                                        Failure::not_found);
  }
  return read(commit, summary->path);
}

Result<Change> Store::read_change(const std::string& commit, const std::string& file) {
  auto after = read(commit, file);
  if (!after) return after.error();
  Change change{{}, std::move(*after)};
  auto found = commit_named(commit);
  if (!found) return found.error();
  if (git_commit_parentcount(found->get()) == 0) return change;
  // Nothing at the path before, or a folder there: the version added every line it has.
  auto before = read(git::hex(*git_commit_parent_id(found->get(), 0)), file);
  if (!before && before.kind() != Failure::not_found) return before.error();
  if (before) change.before = std::move(*before);
  return change;
}

}  // namespace history
