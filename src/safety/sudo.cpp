#include "safety/sudo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "safety/editor.h"

extern char** environ;

namespace safety {

using common::os_error;
using common::Result;
using common::Status;
using common::UniqueFd;

Access access_for(const FileAccess& file, uid_t user) {
  if (user == 0 || !file.exists || file.writable) return Access::direct;
  if (file.readable) return Access::through_sudo;
  // Another user's file that we may not read stays as it always was: no backup, and an
  // editor that cannot open it says so.
  return file.owner == 0 ? Access::root_only : Access::direct;
}

FileAccess look_at(const std::string& path) {
  FileAccess file;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    file.exists = true;
    file.owner = info.st_uid;
    file.readable = ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
    file.writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    return file;
  }
  if (errno != EACCES) return file;
  // A folder on the way that we may not enter: the file is its owner's to show, and never
  // "missing", which would send the editor straight at it.
  for (std::string folder = common::folder_of(path);; folder = common::folder_of(folder)) {
    if (::stat(folder.c_str(), &info) == 0) {
      file.exists = true;
      file.owner = info.st_uid;
      return file;
    }
    if (folder == "/" || folder == "." || errno != EACCES) return file;
  }
}

Access access_of(const std::string& path) {
  return access_for(look_at(path), ::geteuid());
}

std::string keeps_no_copy(const std::string& path) {
  return common::base_name(path) + ": only root can read it; stowly keeps no copy of it";
}

Result<std::string> find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  for (std::string candidate : common::program_candidates(
           program, path != nullptr ? std::optional<std::string>(path) : std::nullopt)) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    // sudo runs it from wherever it likes: a relative path would lead elsewhere.
    if (candidate.front() != '/') candidate = common::join(common::current_folder(), candidate);
    return candidate;
  }
  return Result<std::string>::failure(os_error(program, ENOENT), common::Failure::not_found);
}

Result<std::string> sudo_editor_value(const std::vector<std::string>& words, bool escapes_read) {
  constexpr std::string_view SPECIAL = " \t\\\"'";
  std::string value;
  for (const std::string& word : words) {
    const bool special = word.find_first_of(SPECIAL) != std::string::npos;
    if (word.find_first_of("\n\r\v\f") != std::string::npos || (special && !escapes_read)) {
      return Result<std::string>::failure(word);
    }
    if (!value.empty()) value += ' ';
    for (const char c : word) {
      if (SPECIAL.find(c) != std::string_view::npos) value += '\\';
      value += c;
    }
  }
  return value;
}

bool version_reads_escapes(std::string_view version_output) {
  const std::size_t at = version_output.find("Sudo version ");
  if (at == std::string_view::npos) return false;
  int part[3] = {0, 0, 0};  // a part left out is 0, as in "1.10"
  if (std::sscanf(std::string(version_output.substr(at)).c_str(), "Sudo version %d.%d.%d", &part[0],
                  &part[1], &part[2]) < 1) {
    return false;
  }
  return std::make_tuple(part[0], part[1], part[2]) >= std::make_tuple(1, 9, 12);
}

namespace {

// sudo by its full path; fails with "NAME is not writable by you, and sudo is not installed".
Result<std::string> find_sudo(const std::string& path) {
  Result<std::string> sudo = find_program("sudo");
  if (sudo) return sudo;
  return Result<std::string>::failure(common::base_name(path) +
                                      " is not writable by you, and sudo is not installed");
}

// SUDO_EDITOR's value for `words`, escaped as `sudo` reads it; `sudo -V` is asked only when
// a word needs it. Fails with the word sudo would read otherwise.
Result<std::string> editor_value_for(const std::string& sudo,
                                     const std::vector<std::string>& words) {
  Result<std::string> plain = sudo_editor_value(words, false);
  if (plain) return plain;
  const Result<common::Captured> said =
      common::run_captured({sudo, "-V"}, std::chrono::seconds(10), 4096);
  return sudo_editor_value(words, said && version_reads_escapes(said->output));
}

}  // namespace

Result<SudoEdit> prepare_sudo_edit(const std::string& path, const std::string& editor,
                                   const std::optional<checks::Checker>& check,
                                   const std::string& program) {
  using R = Result<SudoEdit>;
  const Result<std::string> sudo = find_sudo(path);
  if (!sudo) return sudo.error();
  const Result<std::string> found = find_program(editor);
  if (!found) return R::failure("error: editor '" + editor + "' not found");
  std::vector<std::string> words{*found};
  if (check) {
    words = {program, "--edit-checked", *found, path, check->name};
    words.insert(words.end(), check->run.begin(), check->run.end());
  }
  Result<std::string> value = editor_value_for(*sudo, words);
  if (!value) {
    return R::failure(common::base_name(path) + " not edited: sudo would split '" +
                      value.message() + "' at its blank");
  }
  return SudoEdit{*sudo, std::move(*value)};
}

Status sudo_edit(const SudoEdit& run, const std::string& path, std::string* said) {
  const InterruptsIgnored ignored;
  // SUDO_EDITOR comes before anything else in sudo's edit mode.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SUDO_EDITOR=", 12) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("SUDO_EDITOR=" + run.editor);
  // The path as the user means it, whatever folder sudo works in.
  const std::string absolute =
      !path.empty() && path.front() == '/' ? path : common::join(common::current_folder(), path);
  // The end of what sudo said is enough for its last line.
  Result<common::Captured> ran = common::run_telling(
      {run.sudo, {run.sudo, "-e", "--", absolute}, {}, std::move(environment)}, 8192);
  if (!ran) return ran.error();
  const int status = ran->status;
  std::string& heard = ran->output;
  std::erase(heard, '\r');
  while (heard.ends_with('\n')) heard.pop_back();
  std::string reason = heard.substr(heard.rfind('\n') + 1, 500);
  if (said) *said = reason;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (reason.empty()) {
    reason = WIFEXITED(status) ? "sudo ended with status " + std::to_string(WEXITSTATUS(status))
                               : "sudo was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return Status::failure(std::move(reason));
}

Status sudo_put(const std::string& program, const std::string& path, std::uint64_t size,
                const ContentWriter& write, const std::string& folder) {
  const Result<std::string> sudo = find_sudo(path);
  if (!sudo) return sudo.error();
  if (Status made = common::make_folders(folder); !made) return made;
  // In the user's own state folder, readable by the user alone: never /tmp, the environment
  // or a command line, where others could read it or put theirs in its place. What runs
  // killed halfway left there goes first.
  Result<common::TempFile> content = common::create_temp(folder, "sudo-copy-", 0600);
  if (!content) return content.error();
  const int fd = content->fd().get();
  if (Status given = write_content(fd, path, size, write); !given) return given;
  Result<std::string> editor = editor_value_for(*sudo, {program, "--fill-from", content->path()});
  if (!editor) {
    return Status::failure("sudo would split the path '" + editor.message() + "' at its blank");
  }
  std::string said;
  if (Status ran = sudo_edit({*sudo, *editor}, path, &said); !ran) return ran;
  // sudo ends well after it chose not to write (an empty content it was told not to
  // truncate to, a copy it found unchanged): the file itself says whether it was.
  const bool rewound = ::lseek(fd, 0, SEEK_SET) == 0;
  const Result<std::string> given = common::read_all(fd, content->path());
  const Result<std::string> now = common::read_file(path);
  if (!rewound || !given || !now || *now != *given) {
    return Status::failure(said.empty() ? "sudo did not write it" : said);
  }
  return {};
}

std::string own_program(const std::string& chosen) {
  if (!chosen.empty()) return chosen;
  return common::read_link("/proc/self/exe").value_or("stowly");
}

namespace {

int step_failed(const std::string& why) {
  std::fprintf(stderr, "stowly: %s\n", common::escaped(why).c_str());
  return 1;
}

// Asks `question` on the plain terminal and reads key by key, the echo and the interrupt
// keys off, until one of `answers`: any other key, Esc among them, leaves the question up.
// Nothing at end of input.
std::optional<char> choose_on_terminal(const std::string& question, const std::string& answers) {
  const std::string shown = question + " ";
  (void)common::write_all(STDOUT_FILENO, "standard output", shown.data(), shown.size());
  termios before{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
  if (terminal) {
    termios keys = before;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  std::optional<char> chosen;
  for (char key = 0; !chosen;) {
    const ssize_t got = ::read(STDIN_FILENO, &key, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (key != '\0' && answers.find(key) != std::string::npos) chosen = key;
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &before);
  const std::string end = chosen ? std::string(1, *chosen) + "\n" : "\n";
  (void)common::write_all(STDOUT_FILENO, "standard output", end.data(), end.size());
  return chosen;
}

// Whether `copy` is a regular file of the user's, as sudo makes its copy.
bool is_users_copy(const std::string& copy) {
  struct stat target {};
  return ::lstat(copy.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
         target.st_uid == ::getuid();
}

// The step is sudo's editor, run as the user who asked: as root it would write anything
// anywhere.
bool as_root() {
  return ::geteuid() == 0 || ::getuid() == 0;
}

}  // namespace

int fill_step(int argc, const char* const* argv) {
  if (argc != 4) return step_failed("usage: stowly --fill-from SOURCE COPY (sudo runs it)");
  if (as_root()) return step_failed("--fill-from never runs as root");
  const std::string source = argv[2];
  const std::string copy = argv[3];
  const UniqueFd from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!from || ::fstat(from.get(), &info) != 0) return step_failed(os_error(source, errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return step_failed(source + ": not a file of yours that only you may read");
  }
  if (!is_users_copy(copy)) return step_failed(copy + ": not sudo's copy");
  // A new file renamed over sudo's copy: until the rename, sudo finds its copy unchanged
  // and writes nothing; the copy keeps the mode sudo gave it, the only one sudo takes.
  const Result<std::string> content = common::read_all(from.get(), source);
  if (!content) return step_failed(content.message());
  const Status filled = common::replace_file(copy, *content);
  return filled ? 0 : step_failed(filled.message());
}

int edit_step(int argc, const char* const* argv) {
  if (argc < 6) {
    return step_failed(
        "usage: stowly --edit-checked EDITOR PATH CHECKER [RUN...] COPY (sudo runs it)");
  }
  if (as_root()) return step_failed("--edit-checked never runs as root");
  const std::string editor = argv[2];
  const std::string path = argv[3];
  const checks::Checker checker{argv[4], {argv + 5, argv + argc - 1}};
  const std::string copy = argv[argc - 1];
  if (!is_users_copy(copy)) return step_failed(copy + ": not sudo's copy");
  // sudo tells an edit by the copy's time and size: the bytes and times it gave put back,
  // it installs nothing.
  struct stat given {};
  const Result<std::string> original = common::read_file(copy, &given);
  if (!original) return step_failed(original.message());
  const auto leave_as_it_was = [&]() -> int {
    if (Status put = common::replace_file(copy, *original); !put) {
      return step_failed(put.message());
    }
    const timespec times[2] = {given.st_atim, given.st_mtim};
    if (::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return step_failed(os_error(copy, errno));
    }
    return 0;
  };
  for (long line = 0;;) {
    if (Status ran = run_editor(editor, copy, line); !ran) {
      leave_as_it_was();
      return step_failed(ran.message());
    }
    const Result<std::string> now = common::read_file(copy);
    if (!now) return step_failed(now.message());
    if (*now == *original) return 0;
    const checks::Outcome outcome = checks::run_check(checker, copy);
    if (outcome.verdict != checks::Verdict::fail) return 0;
    const std::optional<char> answer = choose_on_terminal(
        checks::failing_question(path, outcome, "leave the file as it was"), checks::ANSWERS);
    if (answer == 'k') return 0;
    // Nobody there to answer leaves the file as it was, as r does.
    if (answer != 'e') return leave_as_it_was();
    line = outcome.line;
  }
}

}  // namespace safety
