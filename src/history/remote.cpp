#include "history/remote.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "common/files.h"
#include "common/process.h"
#include "history/git.h"
#include "history/hosts.h"
#include "history/lock.h"
#include "safety/editor.h"

extern char** environ;

namespace history::remote {

namespace {

constexpr const char* PUSHED_FILE = "stowly-pushed";
// The folder in the store a pull fetches into before anything of it joins the store.
constexpr const char* INCOMING = "stowly-incoming";
// What is kept of git's error output: its last lines are what a failure is told by.
constexpr std::size_t KEPT_ERRORS = std::size_t{64} << 10;
// Where the tips a remote rewrote are kept: "refs/hosts-replaced/HOST/TIME".
constexpr std::string_view REPLACED_PREFIX = "refs/hosts-replaced/";

// Settings that keep the child to the store as it is: no hook of the store's runs, nothing
// it writes is readable by others, it never packs or prunes the store behind our back, and
// no transport that runs a command named by the remote's address.
std::vector<std::string> git_base(const std::string& store) {
  return {"git", "--git-dir=" + store,         "-c", "core.hooksPath=/dev/null",
          "-c",  "core.sharedRepository=0600", "-c", "gc.auto=0",
          "-c",  "maintenance.auto=false",     "-c", "protocol.ext.allow=never",
          "-c",  "protocol.fd.allow=never"};
}

// Variables that would point git at another repository, or at other objects, than the
// store: those `git rev-parse --local-env-vars` names.
bool points_elsewhere(std::string_view entry) {
  static constexpr std::string_view LOCAL[] = {"GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                               "GIT_CONFIG",
                                               "GIT_CONFIG_PARAMETERS",
                                               "GIT_CONFIG_COUNT",
                                               "GIT_OBJECT_DIRECTORY",
                                               "GIT_DIR",
                                               "GIT_WORK_TREE",
                                               "GIT_IMPLICIT_WORK_TREE",
                                               "GIT_GRAFT_FILE",
                                               "GIT_INDEX_FILE",
                                               "GIT_NO_REPLACE_OBJECTS",
                                               "GIT_REPLACE_REF_BASE",
                                               "GIT_PREFIX",
                                               "GIT_INTERNAL_SUPER_PREFIX",
                                               "GIT_SHALLOW_FILE",
                                               "GIT_COMMON_DIR",
                                               "GIT_NAMESPACE"};
  const std::string_view name = entry.substr(0, entry.find('='));
  return std::find(std::begin(LOCAL), std::end(LOCAL), name) != std::end(LOCAL) ||
         name.substr(0, 11) == "GIT_CONFIG_";
}

// The lines are views into `text`: a temporary would be gone before they are read.
std::vector<std::string_view> lines_of(std::string&& text) = delete;
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    // Progress is redrawn with carriage returns: each redraw counts as a line of its own.
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    line.remove_suffix(line.size() - (line.find_last_not_of(' ') + 1));
    if (!line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Runs of spaces git lines up its columns with, as one.
std::string collapsed(std::string_view line) {
  std::string out(line);
  const auto spaces = [](char a, char b) { return a == ' ' && b == ' '; };
  out.erase(std::unique(out.begin(), out.end(), spaces), out.end());
  return out;
}

// The commit last sent to each address: "COMMIT URL" a line, the address the rest of the
// line, spaces and all.
std::map<std::string, std::string> pushed_tips(const std::string& store) {
  std::map<std::string, std::string> tips;
  const auto text = common::read_file(store + "/" + PUSHED_FILE);
  for (const std::string_view line : text ? lines_of(*text) : std::vector<std::string_view>()) {
    if (line.size() > 41 && line[40] == ' ') {
      tips[std::string(line.substr(41))] = line.substr(0, 40);
    }
  }
  return tips;
}

struct IdLess {
  bool operator()(const git_oid& a, const git_oid& b) const { return git::less(a, b); }
};

// What one fetch brought into the incoming folder.
struct Fetch {
  std::map<std::string, std::string> tips;  // refs/hosts/NAME -> commit
  git::Repository came;                     // the objects that came, and no other
  std::map<git_oid, std::uint64_t, IdLess> too_large;
};

std::vector<std::string> fetch_arguments(const std::string& git_dir, const std::string& url,
                                         const std::vector<std::string>& refspecs) {
  std::vector<std::string> arguments = git_base(git_dir);
  // However few objects come, they stay in the pack they came in: never loose objects that
  // packing would read again.
  arguments.insert(arguments.end(), {"-c", "fetch.unpackLimit=1", "-c", "transfer.unpackLimit=1",
                                     "fetch", "--progress", "--no-tags", "--no-write-fetch-head",
                                     "--no-recurse-submodules", "--end-of-options", url});
  arguments.insert(arguments.end(), refspecs.begin(), refspecs.end());
  return arguments;
}

// Fetches `refspecs` from `url` into a new incoming folder beside the store, whose references
// tell the remote what the store holds, and whose objects are the store's own as well while
// git builds on them.
common::Result<Fetch> fetch_incoming(Store& store, const std::string& url,
                                     const std::vector<std::string>& refspecs,
                                     const std::map<std::string, std::string>& known,
                                     const GitRun& git) {
  using R = common::Result<Fetch>;
  const std::string incoming = store.path() + "/" + INCOMING;
  std::error_code error;
  std::filesystem::remove_all(incoming, error);
  for (const char* folder : {"/objects/pack", "/objects/info", "/refs"}) {
    if (auto made = common::make_folders(incoming + folder, 0700); !made) return made.error();
  }
  std::string packed;
  std::size_t n = 0;
  for (const auto& [ref, tip] : known) packed += tip + " refs/known/" + std::to_string(n++) + "\n";
  const std::string objects = std::filesystem::absolute(store.path() + "/objects").string();
  const std::string alternates = incoming + "/objects/info/alternates";
  for (const auto& [name, text] :
       {std::pair<std::string, std::string>{incoming + "/HEAD", "ref: refs/heads/none\n"},
        {incoming + "/config", "[core]\n\trepositoryformatversion = 0\n\tbare = true\n"},
        {alternates, objects + "\n"},
        {incoming + "/packed-refs", packed}}) {
    if (auto written = common::replace_file(name, text, 0600); !written) return written.error();
  }
  if (auto fetched = git(fetch_arguments(incoming, url, refspecs)); !fetched) {
    return fetched.error();
  }
  // From here on only what came counts.
  if (::unlink(alternates.c_str()) != 0) return R::failure(common::os_error(alternates, errno));
  auto tips = Store(incoming).references(std::string(HOSTS_PREFIX));
  if (!tips) return tips.error();
  Fetch fetch{std::move(*tips), {}, {}};
  git_repository* repo = nullptr;
  git_odb* raw = nullptr;
  if (git_repository_open_bare(&repo, incoming.c_str()) != 0 ||
      git_repository_odb(&raw, repo) != 0) {
    git_repository_free(repo);
    return R::failure(git::failure(incoming, "reading the fetched objects"));
  }
  fetch.came.reset(repo);
  const git::Odb odb(raw);
  auto ids = git::ids_in(odb.get(), incoming);
  if (!ids) return ids.error();
  // Only headers are read: a large object costs nothing to be found out.
  for (const git_oid& id : *ids) {
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb.get(), &id) != 0) {
      return R::failure(git::failure(incoming, "reading " + git::hex(id)));
    }
    if (size > MAX_CONTENT) fetch.too_large.emplace(id, size);
  }
  return fetch;
}

// The size of an object too large that the branch at `tip` brought, found by walking only
// the objects the fetch brought; 0 when there is none.
std::uint64_t too_large_on(const Fetch& fetch, const std::string& tip) {
  std::set<git_oid, IdLess> seen;
  std::vector<git_oid> todo(1);
  git_oid_fromstr(&todo[0], tip.c_str());
  while (!todo.empty()) {
    const git_oid id = todo.back();
    todo.pop_back();
    if (!seen.insert(id).second) continue;
    // Its size is known before it is read.
    if (const auto large = fetch.too_large.find(id); large != fetch.too_large.end()) {
      return large->second;
    }
    git_object* raw = nullptr;
    if (git_object_lookup(&raw, fetch.came.get(), &id, GIT_OBJECT_ANY) != 0) continue;
    const std::unique_ptr<git_object, git::Deleter<git_object, git_object_free>> object(raw);
    if (git_object_type(raw) == GIT_OBJECT_COMMIT) {
      const auto* commit = reinterpret_cast<const git_commit*>(raw);
      todo.push_back(*git_commit_tree_id(commit));
      for (unsigned i = 0; i < git_commit_parentcount(commit); ++i) {
        todo.push_back(*git_commit_parent_id(commit, i));
      }
    } else if (git_object_type(raw) == GIT_OBJECT_TREE) {
      const auto* tree = reinterpret_cast<const git_tree*>(raw);
      for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
        // A submodule is a commit of another repository.
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        if (git_tree_entry_filemode(entry) != GIT_FILEMODE_COMMIT) {
          todo.push_back(*git_tree_entry_id(entry));
        }
      }
    }
  }
  return 0;
}

// Moves the objects of the incoming folder into the store: each pack marked kept first, so
// that packing never reads it, and its index last, so it is never seen half there.
common::Status take_objects(const std::string& incoming, const std::string& store) {
  namespace fs = std::filesystem;
  std::error_code error;
  const std::string packs = store + "/objects/pack";
  if (auto made = common::make_folders(packs, 0700); !made) return made;
  for (const auto& entry : fs::directory_iterator(incoming + "/objects/pack", error)) {
    if (entry.path().extension() != ".pack") continue;
    const std::string name = entry.path().stem().string();
    const std::string from = incoming + "/objects/pack/" + name;
    const std::string to = packs + "/" + name;
    if (auto kept = common::replace_file(to + ".keep", "from another machine\n", 0600); !kept) {
      return kept;
    }
    for (const char* suffix : {".pack", ".rev", ".idx"}) {
      if (::rename((from + suffix).c_str(), (to + suffix).c_str()) != 0 && errno != ENOENT) {
        return common::Status::failure(common::os_error(to + suffix, errno));
      }
    }
  }
  for (const auto& fan : fs::directory_iterator(incoming + "/objects", error)) {
    const std::string two = fan.path().filename().string();
    if (two.size() != 2 || !std::isxdigit(static_cast<unsigned char>(two[0]))) continue;
    if (auto made = common::make_folders(store + "/objects/" + two, 0700); !made) return made;
    for (const auto& object : fs::directory_iterator(fan.path(), error)) {
      const std::string to = store + "/objects/" + two + "/" + object.path().filename().string();
      if (::rename(object.path().c_str(), to.c_str()) != 0) {
        return common::Status::failure(common::os_error(to, errno));
      }
    }
  }
  return common::sync_folder(packs);
}

}  // namespace

std::vector<std::string> push_arguments(const std::string& store, const std::string& url,
                                        const std::string& branch) {
  std::vector<std::string> arguments = git_base(store);
  // No "+" and no --force: the remote takes the branch only as a fast-forward. The address
  // comes after --end-of-options, so one starting with "-" is never read as an option.
  arguments.insert(arguments.end(), {"push", "--progress", "--no-verify", "--end-of-options", url,
                                     branch + ":" + branch});
  return arguments;
}

std::string last_error_line(std::string_view errors) {
  // What git says after every failure to reach a repository, whatever the cause: the line
  // before it tells which.
  static constexpr std::string_view CLOSING[] = {
      "fatal: Could not read from remote repository.", "Please make sure you have the correct",
      "and the repository exists.", "fatal: the remote end hung up unexpectedly"};
  std::vector<std::string_view> lines;
  for (const std::string_view line : lines_of(errors)) {
    const bool closing = std::any_of(std::begin(CLOSING), std::end(CLOSING),
                                     [&](std::string_view c) { return line.starts_with(c); });
    const bool progress = line.find("% (") != std::string_view::npos;
    if (!closing && !progress && !line.starts_with("hint:")) lines.push_back(line);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->starts_with("! [")) return collapsed(*it);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->starts_with("fatal: ") || it->starts_with("error: ")) return collapsed(*it);
  }
  if (!lines.empty()) return collapsed(lines.back());
  const std::vector<std::string_view> all = lines_of(errors);
  return all.empty() ? "git said nothing" : collapsed(all.back());
}

common::Status run_git(const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!points_elsewhere(*entry)) environment.emplace_back(*entry);
  }
  // Ctrl-C belongs to git meanwhile (a passphrase prompt); it must not end us.
  const safety::InterruptsIgnored ignored;
  const auto ran =
      common::run_telling({arguments.front(), arguments, {}, std::move(environment)}, KEPT_ERRORS);
  if (!ran && ran.kind() == common::Failure::not_found) {
    return common::Status::failure("git is not installed");
  }
  if (!ran) return ran.error();
  if (WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0) return {};
  // Ctrl-C, or a kill: what git said before is progress, not a cause.
  if (WIFSIGNALED(ran->status)) {
    return common::Status::failure(std::string("git ended by ") +
                                   ::strsignal(WTERMSIG(ran->status)));
  }
  return common::Status::failure(last_error_line(ran->output));
}

std::optional<std::string> last_pushed(const std::string& store, const std::string& url) {
  const auto tips = pushed_tips(store);
  const auto found = tips.find(url);
  if (found == tips.end()) return std::nullopt;
  return found->second;
}

common::Status note_pushed(const std::string& store, const std::string& url,
                           const std::string& tip) {
  auto tips = pushed_tips(store);
  tips[url] = tip;
  std::string text;
  for (const auto& [address, commit] : tips) text += commit + " " + address + "\n";
  return common::replace_file(store + "/" + PUSHED_FILE, text, 0600);
}

common::Result<std::uint64_t> versions_since(Store& store, const std::string& ref,
                                             const std::string& host, const std::string& since) {
  std::uint64_t count = 0;
  const common::Status walked = store.for_each_version_on(
      ref, host, [](const Summary&) { return true; },
      [&](const Version& version) {
        if (version.commit == since) return false;
        ++count;
        return true;
      });
  if (!walked) return walked.error();
  return count;
}

common::Result<Pulled> pull(Store& store, const std::string& url, const GitRun& git) {
  using R = common::Result<Pulled>;
  const std::string own = host_of(store.branch());
  const std::string prefix(HOSTS_PREFIX);
  auto lock = StoreLock::take(store.path());
  if (!lock) return lock.error();
  auto before = store.references("refs/");
  if (!before) return before.error();
  // Whichever way the pull ends, nothing it fetched stays beside the store.
  struct Cleared {
    std::string folder;
    ~Cleared() {
      std::error_code error;
      std::filesystem::remove_all(folder, error);
    }
  };
  const Cleared incoming{store.path() + "/" + INCOMING};
  Pulled pulled;
  std::vector<std::string> refspecs = {"+refs/heads/*:" + prefix + "*", "^refs/heads/" + own};
  std::map<std::string, std::string> taken;  // refs/hosts/NAME -> new tip
  // A second fetch asks only for the machines the first one found sound, once.
  for (int round = 0; round < 2 && !refspecs.empty(); ++round) {
    auto fetch = fetch_incoming(store, url, refspecs, *before, git);
    if (!fetch) return fetch.error();
    if (round == 0) {
      std::set<std::string> gone;
      for (const auto& [ref, tip] : *before) {
        const std::string host = ref.substr(std::min(ref.size(), prefix.size()));
        if (ref.starts_with(prefix) && valid_host_name(host) && host != own &&
            fetch->tips.count(ref) == 0) {
          gone.insert(host);
        }
      }
      // Said once, when a machine is first found gone; the history screen says it after.
      const std::set<std::string> told = gone_from_remote(store.path());
      std::set_difference(gone.begin(), gone.end(), told.begin(), told.end(),
                          std::back_inserter(pulled.gone));
      if (auto noted = gone == told ? common::Status() : note_gone(store.path(), gone); !noted) {
        return noted.error();
      }
    }
    // An object too large that no machine's news brought still never joins the store.
    bool all_taken = fetch->too_large.empty();
    refspecs.clear();
    taken.clear();
    for (const auto& [ref, tip] : fetch->tips) {
      const std::string host = ref.substr(prefix.size());
      const auto old = before->find(ref);
      if (!valid_host_name(host) || host == own) {
        all_taken = false;
      } else if (old == before->end() || old->second != tip) {
        if (const std::uint64_t size = fetch->too_large.empty() ? 0 : too_large_on(*fetch, tip)) {
          pulled.refused.emplace_back(host, size);
          all_taken = false;
        } else {
          refspecs.push_back("+refs/heads/" + host + ":" + ref);
          taken[ref] = tip;
        }
      }
    }
    if (all_taken) {
      if (auto took = take_objects(incoming.folder, store.path()); !took) return took.error();
      break;
    }
    taken.clear();
  }
  if (taken.empty()) return pulled;

  git_repository* raw = nullptr;
  if (git_repository_open_bare(&raw, store.path().c_str()) != 0) {
    return R::failure(git::failure(store.path(), "opening"));
  }
  const git::Repository repo(raw);
  // No version fetched before is lost: a name in the way is kept aside.
  const auto aside = [](const std::string& name) {
    return std::string(REPLACED_PREFIX) + name + "/" + std::to_string(std::time(nullptr));
  };
  for (const auto& [ref, tip] : taken) {
    const std::string host = ref.substr(prefix.size());
    git_oid new_id;
    git_oid old_id;
    git_oid_fromstr(&new_id, tip.c_str());
    const auto old = before->find(ref);
    git_reference* made = nullptr;
    // The versions counted are those after what was here: after the old tip, or after where
    // a rewritten history parts from it (none for a branch moved back).
    std::string since = old == before->end() ? std::string() : old->second;
    if (!since.empty() && git_oid_fromstr(&old_id, since.c_str()) == 0 &&
        git_graph_descendant_of(repo.get(), &new_id, &old_id) != 1) {
      const std::string kept = aside(host) + "-" + since.substr(0, 7);
      if (git_reference_create(&made, repo.get(), kept.c_str(), &old_id, 1, nullptr) != 0) {
        return R::failure(git::failure(store.path(), "keeping " + kept));
      }
      git_reference_free(made);
      pulled.rewritten.push_back(host);
      git_oid base;
      since = git_merge_base(&base, repo.get(), &new_id, &old_id) == 0 ? git::hex(base) : "";
    }
    // A nested name an older pull took ("a/b") would stand in the way of "a": moved aside.
    for (auto nested = before->lower_bound(ref + "/");
         nested != before->end() && nested->first.starts_with(ref + "/"); ++nested) {
      const std::string moved = aside(nested->first.substr(prefix.size()));
      git_reference* old_ref = nullptr;
      if (git_reference_lookup(&old_ref, repo.get(), nested->first.c_str()) == 0 &&
          git_reference_rename(&made, old_ref, moved.c_str(), 1, nullptr) == 0) {
        git_reference_free(made);
      }
      git_reference_free(old_ref);
    }
    if (git_reference_create(&made, repo.get(), ref.c_str(), &new_id, 1, nullptr) != 0) {
      return R::failure(git::failure(store.path(), "updating " + ref));
    }
    git_reference_free(made);
    // A damaged branch counts for nothing here; the history screen names it.
    if (auto count = versions_since(store, ref, host, since); count && *count > 0) {
      pulled.versions += *count;
      ++pulled.machines;
    }
  }
  return pulled;
}

std::string identity_of(const std::string& url) {
  // git reads an address with "://", or with a ":" before any "/", as another machine's.
  const std::size_t colon = url.find(':');
  if (url.find("://") != std::string::npos ||
      (colon != std::string::npos && colon < url.find('/'))) {
    return url;
  }
  return common::resolve_path(url);
}

}  // namespace history::remote
