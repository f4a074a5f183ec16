#pragma once
// One history across machines: the branches of other machines, fetched from a shared remote
// under refs/hosts/HOST, read beside this machine's own, and which of their files is "the
// same" file as one here.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "history/message.h"
#include "history/store.h"

namespace history {

// Where other machines' branches are kept: "refs/hosts/" and the machine's name.
inline constexpr std::string_view HOSTS_PREFIX = "refs/hosts/";

// Whether `name` may be a machine's name under refs/hosts/: one component of a branch name as
// git takes it (any letters, "café" too: whatever a host name becomes on its own machine),
// not starting with "-", and not "HEAD". A remote's branch under any other name is never read.
bool valid_host_name(std::string_view name);

// "alpha" for "refs/heads/alpha".
std::string host_of(std::string_view branch);

// Whether the version summed up by `recorded` is of the file `file` of a user whose home is
// `home`: the same place relative to the homes when the version sits in its recorder's home,
// else the same absolute path. A version without a recorded home matches by absolute path.
bool same_file(const Summary& recorded, std::string_view file, std::string_view home);

// The machines whose branch the remote no longer had at the last pull of the store at
// `store`: their versions stay here all the same.
std::set<std::string> gone_from_remote(const std::string& store);
// Remembers `hosts` as the machines the remote no longer has.
common::Status note_gone(const std::string& store, const std::set<std::string>& hosts);

// The versions of a file from every machine.
struct Listing {
  std::vector<Version> versions;   // newest first across machines
  std::vector<std::string> hosts;  // the machines they come from, this one first
  std::set<std::string> gone;      // of those, the ones no longer on the remote
  std::string unreadable;          // why some could not be listed, if any
};

// The versions of `file` (of the user whose home is `home`): this machine's, and those of
// every machine whose branch was fetched. A fetched branch that cannot be read is named in
// `unreadable` and the others are listed. Fails only as this machine's own branch fails.
common::Result<Listing> versions_everywhere(Store& store, const std::string& file,
                                            const std::string& home);

}  // namespace history
