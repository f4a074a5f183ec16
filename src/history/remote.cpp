#include "history/remote.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/process.h"
#include "history/hosts.h"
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
          "-c",  "maintenance.auto=false",     "-c", "protocol.ext.allow=never"};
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

}  // namespace

std::vector<std::string> push_arguments(const std::string& store, const std::string& url,
                                        const std::string& branch) {
  std::vector<std::string> arguments = git_base(store);
  // No "+" and no --force: the remote takes the branch only as a fast-forward. The address
  // comes after --end-of-options, so one starting with "-" is never read as an option.
  for (const std::string& word : {std::string("push"), std::string("--no-verify"),
                                  std::string("--end-of-options"), url, branch + ":" + branch}) {
    arguments.push_back(word);
  }
  return arguments;
}

std::vector<std::string> fetch_arguments(const std::string& store, const std::string& url,
                                         const std::string& own_host) {
  std::vector<std::string> arguments = git_base(store);
  for (const std::string& word :
       {std::string("fetch"), std::string("--no-tags"), std::string("--no-write-fetch-head"),
        std::string("--no-recurse-submodules"), std::string("--end-of-options"), url,
        std::string("refs/heads/*:") + std::string(HOSTS_PREFIX) + "*",
        "^refs/heads/" + own_host}) {
    arguments.push_back(word);
  }
  return arguments;
}

std::string last_error_line(std::string_view errors) {
  const std::vector<std::string_view> lines = lines_of(errors);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (starts_with(*it, "! [")) return collapsed(*it);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (starts_with(*it, "fatal: ") || starts_with(*it, "error: ")) return collapsed(*it);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!starts_with(*it, "hint:")) return collapsed(*it);
  }
  return "git said nothing";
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
  if (WIFSIGNALED(status) && kept.empty()) {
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
