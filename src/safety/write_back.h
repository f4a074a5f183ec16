#pragma once
// Putting new content into a tracked file so that a kill or a power cut at any instant leaves
// the old content or the new, never a mix: a temporary file beside it that is synced and
// renamed over it, or, where a rename would lose what the user relies on, a write in place
// that a journal entry in the state folder lets the next start finish.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace safety {

// Takes content, piece by piece, for `write_back`.
using ContentSink = std::function<common::Status(const void* data, std::size_t size)>;
// Hands all of a content, already verified, to the sink; a failure it gives ends the write.
using ContentWriter = std::function<common::Status(const ContentSink& put)>;

// Writes everything `write` gives to `fd` from its start, refusing more than `size` bytes,
// and checks that exactly `size` came; messages name `path`.
common::Status write_content(int fd, const std::string& path, std::uint64_t size,
                             const ContentWriter& write);

// Where the content of a write can be had again by the next start, should the write be
// interrupted while it is made in place: a backup, whose bytes the entry keeps after its own
// text (a reboot may empty /tmp, another window may replace the backup there) and whose
// trailer tells them whole, or a version of the history.
struct ContentSource {
  std::string backup;  // the backup's path; empty for a version
  std::uint32_t crc32 = 0;
  std::uint32_t size = 0;  // the backup's trailer: its content's size modulo 2^32
  std::string commit;      // the version's commit; empty for a backup
  bool operator==(const ContentSource&) const = default;
};

// A write in place in progress: the file, which file it was (device and inode), the size it
// gets and where its content comes from.
struct JournalEntry {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  ContentSource source;
  bool operator==(const JournalEntry&) const = default;
};

// Where an in-place write records itself: the journal folder and the content's source, with
// the backup open (the bytes the entry keeps) when the content comes from one.
struct Journal {
  std::string folder;
  ContentSource source;
  int backup = -1;
};

// Puts `size` bytes that `write` gives at `path`, all or nothing, through
// common::replace_file, whose rules for links, kinds of file and permissions hold; a missing
// file is made with `mode_if_created` (0600 when nothing is given), whatever the umask.
// Where a rename would lose something, the file is written in place: `journal`, when given,
// records the write first, the space is reserved, the data written and synced, and the
// entry removed. Where the file system cannot reserve space, `ask` (when given) is asked
// "NAME has other hard links and its file system cannot reserve space: write it in place
// anyway?" (or "NAME cannot be replaced by a new file and …" for any other reason to write in
// place), and a no, or no `ask`, fails with "PATH: cannot reserve space on this file system".
// A failure leaves the file byte for byte as it was.
using AskFirst = std::function<bool(const std::string& question)>;
common::Status write_back(const std::string& path, std::uint64_t size,
                          std::optional<mode_t> mode_if_created, const ContentWriter& write,
                          const std::optional<Journal>& journal = std::nullopt,
                          const AskFirst& ask = {});

// A content ready to be written back, and its size: a checked backup's, or an interrupted
// write's, had again from its source.
struct ReopenedContent {
  std::uint64_t size = 0;
  ContentWriter write;
};
// `kept` is the entry's own file (named `kept_name`), standing where the backup's bytes begin.
using Reopen = std::function<common::Result<ReopenedContent>(const JournalEntry&, int kept,
                                                             const std::string& kept_name)>;

// What finishing one interrupted write came to.
struct Finished {
  std::string path;
  common::Status status;
};

// Finishes every write in place that the journal folder still records and no live process
// holds: the same file, still there, gets its whole content again from `reopen`. An entry
// whose file was replaced or whose content cannot be had again is reported and dropped.
std::vector<Finished> finish_interrupted(const std::string& folder, const Reopen& reopen);

// The journal entry's text, and back; nothing when the text is not one. What follows the
// entry's text is not its own: `length`, when given, gets where the text ends.
std::string encode_entry(const JournalEntry& entry);
std::optional<JournalEntry> decode_entry(const std::string& text, std::size_t* length = nullptr);

}  // namespace safety
