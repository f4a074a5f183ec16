#pragma once
// Files the user may not write: edited through sudo's edit mode, so the editor runs as the
// user, and put back from a backup or a version by this program's own narrow write-back mode
// run as root. A file only root may read is never copied into anything the user owns.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "safety/write_back.h"

namespace safety {

// How a tracked file is worked on, given who the user is.
enum class Access {
  direct,        // as any file: the user may write it, it is not there, or the user is root
  through_sudo,  // the user may read it but not write it: edited and written through sudo
  root_only,     // only root may read it: nothing of it is kept, and it is edited through sudo
};

// What the user may do with a file, as the system answers for the effective user.
struct FileAccess {
  bool exists = false;
  bool readable = false;
  bool writable = false;
  uid_t owner = 0;
};

Access access_for(const FileAccess& file, uid_t user);

// The file at `path`, links followed, as this process may use it.
FileAccess look_at(const std::string& path);

// access_for(look_at(path), the effective user).
Access access_of(const std::string& path);

// "NAME: only root can read it; stowly keeps no copy of it"
std::string keeps_no_copy(const std::string& path);

// "only root can read NAME: edit it without a backup?"
std::string edit_without_backup(const std::string& path);

// The first of the program's candidates on PATH that may be run, by its full path; not_found
// when there is none.
common::Result<std::string> find_program(const std::string& program);

// What an edit through sudo runs: sudo and the editor, both by their full paths.
struct SudoEdit {
  std::string sudo;
  std::string editor;
};

// Finds sudo and the editor for an edit of `path` through sudo. Fails with the message to
// show: "NAME is not writable by you, and sudo is not installed"; the editor's not-found
// text; or an editor whose path holds a blank, which sudo would split into words.
common::Result<SudoEdit> prepare_sudo_edit(const std::string& path, const std::string& editor);

// Runs `sudo -e -- PATH` with SUDO_EDITOR set to the editor, on the terminal as it is.
// sudo's standard error goes on to ours, and a refusal (a rule, a wrong password, an
// interrupt at its prompt) fails with the last line it wrote there.
common::Status sudo_edit(const SudoEdit& run, const std::string& path);

// Puts `size` bytes that `write` gives at `path` through `sudo -- PROGRAM --write-back PATH
// SIZE`, this program's own write-back mode run as root, the content on its standard input.
// A failure is the last line sudo or that mode wrote on standard error.
common::Status sudo_write_back(const std::string& sudo, const std::string& program,
                               const std::string& path, std::uint64_t size,
                               const ContentWriter& write);

// The running program's own path (/proc/self/exe), for sudo and a sudoers rule to name.
std::string own_program();

// The root side of `sudo_write_back`: `size` bytes read from `input` put at `path` with
// every check of write_back as root makes them for another user: an absolute path, every
// link on the way root's, a regular file that exists, with one link, in a folder only root
// may change, and folders above it that only root may rearrange; its owner, group and mode
// kept; all or nothing.
common::Status write_back_as_root(const std::string& path, std::uint64_t size, int input);

// `stowly --write-back PATH SIZE`: takes nothing from the environment, runs no program, and
// refuses to run but as root. Gives the exit status; a failure is one line on standard error.
int write_back_mode(int argc, const char* const* argv);

}  // namespace safety
