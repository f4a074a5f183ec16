#include "history/remote.h"

#include <git2/sys/odb_backend.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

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
// What is kept of git's error output: its last lines are what a failure is told by.
constexpr std::size_t KEPT_ERRORS = std::size_t{64} << 10;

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

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The lines are views into `text`: a temporary would be gone before they are read.
std::vector<std::string_view> lines_of(std::string&& text) = delete;
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Progress is redrawn with carriage returns: each redraw counts as a line of its own.
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Runs of spaces git lines up its columns with, as one.
std::string collapsed(std::string_view line) {
  std::string out;
  for (const char c : line) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string read_pushed_record(const std::string& store) {
  auto text = common::read_file(store + "/" + PUSHED_FILE);
  return text ? std::move(*text) : std::string();
}

// The folder in the store a pull fetches into before anything of it joins the store.
constexpr const char* INCOMING = "stowly-incoming";

// The hex id at `pos` of a raw commit line ("tree ID", "parent ID").
void add_id(std::string_view hex, std::vector<git_oid>& ids) {
  git_oid id;
  if (hex.size() >= GIT_OID_HEXSZ && git_oid_fromstrn(&id, hex.data(), GIT_OID_HEXSZ) == 0) {
    ids.push_back(id);
  }
}

// The objects a raw commit or tree names: a commit's tree and parents, a tree's entries but
// submodules (commits of another repository).
std::vector<git_oid> named_by(git_odb_object* object) {
  std::vector<git_oid> ids;
  const std::string_view raw(static_cast<const char*>(git_odb_object_data(object)),
                             git_odb_object_size(object));
  if (git_odb_object_type(object) == GIT_OBJECT_COMMIT) {
    for (const std::string_view line : lines_of(raw.substr(0, raw.find("\n\n")))) {
      if (starts_with(line, "tree ")) add_id(line.substr(5), ids);
      if (starts_with(line, "parent ")) add_id(line.substr(7), ids);
    }
  } else if (git_odb_object_type(object) == GIT_OBJECT_TREE) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
      const std::size_t end = raw.find('\0', pos);
      if (end == std::string_view::npos || end + 1 + GIT_OID_RAWSZ > raw.size()) break;
      git_oid id;
      git_oid_fromraw(&id, reinterpret_cast<const unsigned char*>(raw.data() + end + 1));
      if (!starts_with(raw.substr(pos, end - pos), "160000 ")) ids.push_back(id);
      pos = end + 1 + GIT_OID_RAWSZ;
    }
  }
  return ids;
}

struct IdHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t h = 0;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct IdEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b); }
};

// What one fetch brought into the incoming folder.
struct Fetch {
  std::map<std::string, std::string> tips;  // refs/hosts/NAME -> commit
  git::Odb odb;                             // the objects that came, and no other
  std::unordered_map<git_oid, std::uint64_t, IdHash, IdEqual> too_large;
};

// The objects in the incoming folder at `incoming`: its packs, and any loose object.
common::Result<git::Odb> incoming_objects(const std::string& incoming) {
  const std::string objects = incoming + "/objects";
  auto odb = git::odb_of(incoming, "the fetched objects", [&](git_odb_backend** backend) {
    return git_odb_backend_pack(backend, objects.c_str());
  });
  if (!odb) return odb;
  git_odb_backend* loose = nullptr;
  if (git_odb_backend_loose(&loose, objects.c_str(), -1, 0, 0, 0) != 0 ||
      git_odb_add_backend(odb->get(), loose, 2) != 0) {
    if (loose != nullptr) loose->free(loose);
    return common::Result<git::Odb>::failure(git::failure(incoming, "reading the fetched objects"));
  }
  return odb;
}

// Fetches `refspecs` from `url` into a new incoming folder beside the store, whose objects
// are the store's own as well, and whose references tell the remote what the store holds.
common::Result<Fetch> fetch_incoming(Store& store, const std::string& url,
                                     const std::vector<std::string>& refspecs,
                                     const std::map<std::string, std::string>& known,
                                     const GitRun& git) {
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
  for (const auto& [name, text] :
       {std::pair<std::string, std::string>{"/HEAD", "ref: refs/heads/none\n"},
        {"/config", "[core]\n\trepositoryformatversion = 0\n\tbare = true\n"},
        {"/objects/info/alternates", objects + "\n"},
        {"/packed-refs", packed}}) {
    if (auto written = common::replace_file(incoming + name, text, 0600); !written) {
      return written.error();
    }
  }
  if (auto fetched = git(fetch_arguments(incoming, url, refspecs)); !fetched) {
    return fetched.error();
  }
  Store fetched(incoming);
  auto tips = fetched.references(std::string(HOSTS_PREFIX));
  if (!tips) return tips.error();
  auto odb = incoming_objects(incoming);
  if (!odb) return odb.error();
  auto ids = git::ids_in(odb->get(), incoming);
  if (!ids) return ids.error();
  Fetch fetch{std::move(*tips), std::move(*odb), {}};
  // Only headers are read: a large object costs nothing to be found out.
  for (const git_oid& id : *ids) {
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, fetch.odb.get(), &id) != 0) {
      return common::Result<Fetch>::failure(git::failure(incoming, "reading " + git::hex(id)));
    }
    if (size > MAX_CONTENT) fetch.too_large.emplace(id, size);
  }
  return fetch;
}

// The size of an object too large that the branch at `tip` brought, found by walking only
// the objects the fetch brought; 0 when there is none.
std::uint64_t too_large_on(const Fetch& fetch, const std::string& tip) {
  std::unordered_set<git_oid, IdHash, IdEqual> seen;
  std::vector<git_oid> todo;
  add_id(tip, todo);
  while (!todo.empty()) {
    const git_oid id = todo.back();
    todo.pop_back();
    if (!seen.insert(id).second || git_odb_exists(fetch.odb.get(), &id) != 1) continue;
    if (const auto large = fetch.too_large.find(id); large != fetch.too_large.end()) {
      return large->second;
    }
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, fetch.odb.get(), &id) != 0) continue;
    const git::OdbObject object(raw);
    for (const git_oid& named : named_by(object.get())) todo.push_back(named);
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
  for (const std::string& word :
       {std::string("push"), std::string("--progress"), std::string("--no-verify"),
        std::string("--end-of-options"), url, branch + ":" + branch}) {
    arguments.push_back(word);
  }
  return arguments;
}

std::vector<std::string> fetch_arguments(const std::string& git_dir, const std::string& url,
                                         const std::vector<std::string>& refspecs) {
  std::vector<std::string> arguments = git_base(git_dir);
  // However few objects come, they stay in the pack they came in: never loose objects that
  // packing would read again.
  for (const char* word :
       {"-c", "fetch.unpackLimit=1", "-c", "transfer.unpackLimit=1", "fetch", "--progress",
        "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules", "--end-of-options"}) {
    arguments.emplace_back(word);
  }
  arguments.push_back(url);
  arguments.insert(arguments.end(), refspecs.begin(), refspecs.end());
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
                                     [&](std::string_view c) { return starts_with(line, c); });
    const bool progress = line.find("% (") != std::string_view::npos;
    if (!closing && !progress && !starts_with(line, "hint:")) lines.push_back(line);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (starts_with(*it, "! [")) return collapsed(*it);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (starts_with(*it, "fatal: ") || starts_with(*it, "error: ")) return collapsed(*it);
  }
  if (!lines.empty()) return collapsed(lines.back());
  const std::vector<std::string_view> all = lines_of(errors);
  return all.empty() ? "git said nothing" : collapsed(all.back());
}

bool held_by_another(std::string_view said) {
  return starts_with(said, "! [rejected]") &&
         (said.ends_with("(fetch first)") || said.ends_with("(non-fast-forward)"));
}

common::Status run_git(const std::vector<std::string>& arguments) {
  auto errors = common::make_pipe();
  if (!errors) return errors.error();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!points_elsewhere(*entry)) environment.emplace_back(*entry);
  }
  // Ctrl-C belongs to git meanwhile (a passphrase prompt); it must not end us.
  const safety::InterruptsIgnored ignored;
  auto child = common::spawn({arguments.front(),
                              arguments,
                              {{0, 0}, {1, 1}, {2, errors->write.get()}},
                              std::move(environment)});
  if (!child) {
    if (child.kind() == common::Failure::not_found) {
      return common::Status::failure("git is not installed");
    }
    return child.error();
  }
  // Our copy of the writing end goes, so the read ends when git does.
  errors->write = common::UniqueFd();
  std::string kept;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(errors->read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The person at the terminal sees what git says as it says it.
    [[maybe_unused]] const auto shown = ::write(2, buffer, static_cast<std::size_t>(n));
    kept.append(buffer, static_cast<std::size_t>(n));
    if (kept.size() > KEPT_ERRORS) kept.erase(0, kept.size() - KEPT_ERRORS / 2);
  }
  const int status = child->wait_to_end();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // Ctrl-C, or a kill: what git said before is progress, not a cause.
  if (WIFSIGNALED(status)) {
    return common::Status::failure(std::string("git ended by ") + ::strsignal(WTERMSIG(status)));
  }
  return common::Status::failure(last_error_line(kept));
}

std::optional<std::string> last_pushed(const std::string& store, const std::string& url) {
  const std::string text = read_pushed_record(store);
  std::optional<std::string> found;
  for (const std::string_view line : lines_of(text)) {
    // "COMMIT URL": the address is the rest of the line, spaces and all.
    if (line.size() > 41 && line[40] == ' ' && line.substr(41) == url) {
      found = std::string(line.substr(0, 40));
    }
  }
  return found;
}

common::Status note_pushed(const std::string& store, const std::string& url,
                           const std::string& tip) {
  const std::string record = read_pushed_record(store);
  std::string kept;
  for (const std::string_view line : lines_of(record)) {
    if (line.size() > 41 && line[40] == ' ' && line.substr(41) != url) {
      kept += line;
      kept += '\n';
    }
  }
  kept += tip + " " + url + "\n";
  return common::replace_file(store + "/" + PUSHED_FILE, kept, 0600);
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
  const std::string incoming = store.path() + "/" + INCOMING;
  const auto cleared = [&incoming] {
    std::error_code error;
    std::filesystem::remove_all(incoming, error);
  };
  Pulled pulled;
  std::vector<std::string> refspecs = {"+refs/heads/*:" + prefix + "*", "^refs/heads/" + own};
  std::map<std::string, std::string> taken;  // refs/hosts/NAME -> new tip
  // A second fetch asks only for the machines the first one found sound, once.
  for (int round = 0; round < 2 && !refspecs.empty(); ++round) {
    auto fetch = fetch_incoming(store, url, refspecs, *before, git);
    if (!fetch) {
      cleared();
      return fetch.error();
    }
    if (round == 0) {
      std::set<std::string> gone;
      for (auto known = before->lower_bound(prefix);
           known != before->end() && known->first.compare(0, prefix.size(), prefix) == 0; ++known) {
        const std::string host = known->first.substr(prefix.size());
        if (valid_host_name(host) && host != own && fetch->tips.count(known->first) == 0) {
          gone.insert(host);
        }
      }
      // Said once, when a machine is first found gone; the history screen says it after.
      const std::set<std::string> told = gone_from_remote(store.path());
      std::set_difference(gone.begin(), gone.end(), told.begin(), told.end(),
                          std::back_inserter(pulled.gone));
      if (gone != told) {
        if (auto noted = note_gone(store.path(), gone); !noted) {
          cleared();
          return noted.error();
        }
      }
    }
    // An object too large that no machine's news brought still never joins the store.
    bool all_taken = fetch->too_large.empty();
    std::vector<std::string> sound;
    for (const auto& [ref, tip] : fetch->tips) {
      const std::string host = ref.substr(prefix.size());
      const auto old = before->find(ref);
      if (!valid_host_name(host) || host == own) {
        all_taken = false;
        continue;
      }
      if (old != before->end() && old->second == tip) continue;
      if (const std::uint64_t size = fetch->too_large.empty() ? 0 : too_large_on(*fetch, tip)) {
        pulled.refused.emplace_back(host, size);
        all_taken = false;
        continue;
      }
      sound.push_back(host);
      taken[ref] = tip;
    }
    refspecs.clear();
    if (all_taken) {
      if (auto took = take_objects(incoming, store.path()); !took) {
        cleared();
        return took.error();
      }
      break;
    }
    taken.clear();
    for (const std::string& host : sound) {
      refspecs.push_back("+refs/heads/" + host + ":" + prefix + host);
    }
  }
  cleared();

  git::Repository repo;
  git_repository* raw = nullptr;
  if (!taken.empty()) {
    if (git_repository_open_bare(&raw, store.path().c_str()) != 0) {
      return R::failure(git::failure(store.path(), "opening"));
    }
    repo.reset(raw);
  }
  for (const auto& [ref, tip] : taken) {
    const std::string host = ref.substr(prefix.size());
    git_oid new_id;
    git_oid_fromstr(&new_id, tip.c_str());
    const auto old = before->find(ref);
    git_reference* made = nullptr;
    // The versions counted are those after what was here: after the old tip, or after where
    // a rewritten history parts from it (none for a branch moved back).
    std::string since = old == before->end() ? std::string() : old->second;
    if (old != before->end()) {
      git_oid old_id;
      git_oid_fromstr(&old_id, old->second.c_str());
      if (git_graph_descendant_of(repo.get(), &new_id, &old_id) != 1) {
        // No version fetched before is lost: the tip the remote replaced keeps its versions.
        const std::string kept = std::string(REPLACED_PREFIX) + host + "/" +
                                 std::to_string(std::time(nullptr)) + "-" +
                                 old->second.substr(0, 7);
        if (git_reference_create(&made, repo.get(), kept.c_str(), &old_id, 1, nullptr) != 0) {
          return R::failure(git::failure(store.path(), "keeping " + kept));
        }
        git_reference_free(made);
        pulled.rewritten.push_back(host);
        git_oid base;
        since = git_merge_base(&base, repo.get(), &new_id, &old_id) == 0 ? git::hex(base) : "";
      }
    }
    // A nested name an older pull took ("a/b") would stand in the way of "a": moved aside.
    for (auto nested = before->lower_bound(ref + "/");
         nested != before->end() && nested->first.compare(0, ref.size() + 1, ref + "/") == 0;
         ++nested) {
      const std::string aside = std::string(REPLACED_PREFIX) + nested->first.substr(prefix.size()) +
                                "/" + std::to_string(std::time(nullptr));
      git_reference* old_ref = nullptr;
      if (git_reference_lookup(&old_ref, repo.get(), nested->first.c_str()) == 0 &&
          git_reference_rename(&made, old_ref, aside.c_str(), 1, nullptr) == 0) {
        git_reference_free(made);
      }
      git_reference_free(old_ref);
    }
    if (git_reference_create(&made, repo.get(), ref.c_str(), &new_id, 1, nullptr) != 0) {
      return R::failure(git::failure(store.path(), "updating " + ref));
    }
    git_reference_free(made);
    // A damaged branch counts for nothing here; the history screen names it.
    auto count = versions_since(store, ref, host, since);
    if (!count || *count == 0) continue;
    pulled.versions += *count;
    ++pulled.machines;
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
  char real[PATH_MAX];
  return ::realpath(url.c_str(), real) != nullptr ? std::string(real) : url;
}

common::Result<std::set<std::string>> recorded_files(Store& store) {
  std::set<std::string> files;
  const common::Status walked = store.for_each_version_on(
      store.branch(), host_of(store.branch()), [](const Summary&) { return true; },
      [&](const Version& version) {
        files.insert(version.path);
        return true;
      });
  if (!walked) return walked.error();
  return files;
}

}  // namespace history::remote
