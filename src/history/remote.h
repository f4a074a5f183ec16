#pragma once
// Sending this machine's branch to a git remote and fetching the other machines' branches
// from it, through the user's own `git` run as a child: their ssh configuration, agents,
// credential helpers and proxies carry the transfer, and nothing of ours is on the wire.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "history/store.h"

namespace history::remote {

// The argument list of the git that sends `branch` (a full ref name) of the store at `store`
// to the same name at `url`: fast-forward only, never forced, hooks off.
std::vector<std::string> push_arguments(const std::string& store, const std::string& url,
                                        const std::string& branch);

// The line of git's and ssh's error output that says what went wrong: the last line refusing
// a ref, else the last "fatal:" or "error:" line that names a cause (not git's closing "Could
// not read from remote repository."), else the last line that is not a hint, a progress line
// or that closing advice.
std::string last_error_line(std::string_view errors);

// Runs one git of the pull, as run_git does or with the terminal handed over.
using GitRun = std::function<common::Status(const std::vector<std::string>&)>;

// What a pull brought.
struct Pulled {
  std::uint64_t versions = 0;
  std::uint64_t machines = 0;
  std::vector<std::string> rewritten;  // machines whose earlier tip is kept aside
  // Machines whose news were refused, each with the size of an object of theirs beyond
  // MAX_CONTENT.
  std::vector<std::pair<std::string, std::uint64_t>> refused;
  // Machines fetched before whose branch the remote no longer has, found so by this pull.
  std::vector<std::string> gone;
};

// Fetches the other machines' branches at `url` (every one named by one valid host name,
// but this machine's own) into refs/hosts/HOST, under the store's lock held to the count.
// The fetch lands in a folder of its own beside the store; only once no object of a machine
// is larger than MAX_CONTENT do that machine's objects join the store, in a pack marked kept
// so packing never reads them again. A machine whose branch was rewritten on the remote is
// fetched anyway; the tip it replaced stays under refs/hosts-replaced/HOST/. Branches gone from the
// remote stay here, and are remembered as gone (gone_from_remote).
common::Result<Pulled> pull(Store& store, const std::string& url, const GitRun& git);

// What a remote is, for the record of what was pushed: the real path of a local repository,
// so two spellings of it are one; any other address as it stands.
std::string identity_of(const std::string& url);

// Runs git with `arguments` (argv[0] included) without a shell, on the terminal as it is,
// with the user's environment but for what would point it at another repository. Its error
// output goes to the terminal and is kept: a failure's message is last_error_line of it.
common::Status run_git(const std::vector<std::string>& arguments);

// The commit of this machine's branch last sent to `url`, when it was ever sent there.
std::optional<std::string> last_pushed(const std::string& store, const std::string& url);
// Remembers `tip` as the commit last sent to `url`.
common::Status note_pushed(const std::string& store, const std::string& url,
                           const std::string& tip);

// The versions on `ref` (of the machine `host`) newer than the commit `since` (every one
// when empty or not met).
common::Result<std::uint64_t> versions_since(Store& store, const std::string& ref,
                                             const std::string& host, const std::string& since);

}  // namespace history::remote
