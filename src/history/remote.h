#pragma once
// Sending this machine's branch to a git remote and fetching the other machines' branches
// from it, through the user's own `git` run as a child: their ssh configuration, agents,
// credential helpers and proxies carry the transfer, and nothing of ours is on the wire.

#include <cstdint>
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

// The argument list of the git that fetches every branch at `url` into refs/hosts/, but the
// one under this machine's name `own_host`, which nobody else may give us. Never forced:
// a machine's branch that did not move forward stays as it was.
std::vector<std::string> fetch_arguments(const std::string& store, const std::string& url,
                                         const std::string& own_host);

// The line of git's error output that says what went wrong: the last line refusing a ref,
// else the last "fatal:" or "error:" line, else the last line that is not a hint.
std::string last_error_line(std::string_view errors);

// Whether a push failed with `said` (last_error_line) because the remote's branch holds
// commits this store's branch does not: "fetch first" or "non-fast-forward".
bool held_by_another(std::string_view said);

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

// The paths this machine's branch holds versions of.
common::Result<std::set<std::string>> recorded_files(Store& store);

}  // namespace history::remote
