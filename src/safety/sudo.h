#pragma once
// Files the user may not write: every write of one goes through sudo's edit mode, the one
// thing an admin's sudoers rule grants. An edit runs the user's editor as the user; a
// rollback or a restore runs this program's fill step as the user, which puts the checked
// content into sudo's copy. Nothing of this program ever runs as root for another user, and a
// file only root may read is never copied into anything the user owns.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/checks.h"
#include "common/result.h"
#include "safety/write_back.h"

namespace safety {

// How a tracked file is worked on, given who the user is.
enum class Access {
  direct,        // as any file: the user may write it, it is not there, or the user is root
  through_sudo,  // the user may read it but not write it: edited and written through sudo
  root_only,     // only root may read it: nothing of it is kept, and it is edited through sudo
};

// What the effective user may do with a file.
struct FileAccess {
  bool exists = false;
  bool readable = false;
  bool writable = false;
  uid_t owner = 0;
};

Access access_for(const FileAccess& file, uid_t user);

// The file at `path`, links followed, as this process may use it. A file behind a folder
// the user may not enter exists for all the user can tell, unreadable, and is that folder's
// owner's.
FileAccess look_at(const std::string& path);

Access access_of(const std::string& path);  // for the effective user

// "NAME: only root can read it; stowly keeps no copy of it"
std::string keeps_no_copy(const std::string& path);

// The first of the program's candidates on PATH that may be run, by its full path; not_found
// when there is none.
common::Result<std::string> find_program(const std::string& program);

// SUDO_EDITOR's value for `words`. sudo splits it into words at blanks and, from version
// 1.9.12 on (`escapes_read`), reads a backslash as taking the next character as it stands:
// then blanks, backslashes and quotes are escaped. Fails with the first word that sudo would
// read otherwise than it stands: one with a newline, or any of those characters where escapes
// are not read.
common::Result<std::string> sudo_editor_value(const std::vector<std::string>& words,
                                              bool escapes_read);

// Whether `sudo -V`'s output names a version that reads escapes in SUDO_EDITOR.
bool version_reads_escapes(std::string_view version_output);

// What an edit through sudo runs: sudo by its full path, and SUDO_EDITOR's value.
struct SudoEdit {
  std::string sudo;
  std::string editor;
};

// Finds sudo and the editor for an edit of `path` through sudo. With `check`, SUDO_EDITOR is
// `program`'s edit step (edit_step), so the check runs before sudo installs anything. Fails
// with the message to show: "NAME is not writable by you, and sudo is not installed"; the
// editor's not-found text; or a word sudo would read otherwise.
common::Result<SudoEdit> prepare_sudo_edit(const std::string& path, const std::string& editor,
                                           const std::optional<checks::Checker>& check = {},
                                           const std::string& program = {});

// Runs `sudo -e -- PATH` with SUDO_EDITOR set, on the terminal as it is. sudo's standard
// error goes on to ours, and a refusal (a rule, a wrong password, an interrupt at its prompt)
// fails with the last line it wrote there; `said` gets that line in any case.
common::Status sudo_edit(const SudoEdit& run, const std::string& path, std::string* said = nullptr);

// Puts the `size` bytes that `write` gives at `path` through sudo's edit mode: the content
// goes to a 0600 file of the user's in `folder`, and SUDO_EDITOR is `program`'s fill step,
// which puts it into sudo's copy; sudo installs that with its own checks, in place. Fails
// with sudo's last line, or when the file does not hold the content afterwards.
common::Status sudo_put(const std::string& program, const std::string& path, std::uint64_t size,
                        const ContentWriter& write, const std::string& folder);

// `chosen`, or where it is empty /proc/self/exe's target, for sudo to run as its editor.
std::string own_program(const std::string& chosen = {});

// `stowly --fill-from SOURCE COPY`, run by sudo as the user: SOURCE, a 0600 file of the
// user's, replaces COPY, sudo's copy, all at once, so a failure leaves the copy as sudo made
// it and sudo writes nothing. Refuses to run as root. Gives the exit status; a failure is
// one line on standard error.
int fill_step(int argc, const char* const* argv);

// `stowly --edit-checked EDITOR PATH CHECKER [RUN...] COPY`, run by sudo as the user on its
// copy of PATH: runs EDITOR on COPY, then the check (CHECKER, with RUN as checks::Checker
// has it) on COPY; while it fails, asks on the terminal as after any edit. e edits again at
// the error line; r puts the bytes and times sudo gave back into COPY, so sudo installs
// nothing; k leaves it to sudo. Refuses to run as root.
int edit_step(int argc, const char* const* argv);

}  // namespace safety
