#include "safety/diff.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "common/files.h"
#include "common/process.h"
#include "common/signals.h"
#include "common/text.h"

namespace safety {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_PIECE = 64 * 1024;
// What a pipe may hold: fewer trips between us and diff for large contents. The system may
// refuse it (a per-user limit); the default size then does.
constexpr int PIPE_SIZE = 1024 * 1024;
// Enough of diff's complaints to say what went wrong.
constexpr std::size_t MAX_ERROR_TEXT = 4096;
// Where diff tools look for a NUL byte to call a content binary.
constexpr std::size_t BINARY_PROBE = 8 * 1024;
// The longest the comparison goes without telling its progress and looking at the
// termination flag.
constexpr std::chrono::milliseconds TICK{100};

bool looks_binary(std::string_view content) {
  return content.substr(0, BINARY_PROBE).find('\0') != std::string_view::npos;
}

common::Error failure(std::string message, common::Failure kind = common::Failure::failed) {
  return {kind, std::move(message)};
}

// The first line of what diff said on its standard error, or how it ended.
std::string complaint(const std::string& errors, int status) {
  const std::string first = errors.substr(0, errors.find('\n'));
  if (!first.empty()) return first;
  if (WIFSIGNALED(status)) return "diff: ended by signal " + std::to_string(WTERMSIG(status));
  return "diff: ended with status " + std::to_string(WEXITSTATUS(status));
}

common::Result<Comparison> run_diff(std::string_view old_content, std::string_view new_content,
                                    const Progress& progress, const DiffEngine& engine) {
  common::Pipe pipes[4];
  for (common::Pipe& pipe : pipes) {
    common::Result<common::Pipe> made = common::make_pipe();
    if (!made) return failure("diff: " + made.message());
    pipe = std::move(*made);
  }
  auto& [old_pipe, new_pipe, out_pipe, err_pipe] = pipes;
  // The backup's side on standard input, the file's on descriptor 3: no temporary file, and
  // no name that diff could take for an option. The C locale keeps the marker and any
  // complaint in the wording read here.
  const common::Command command{engine.program,
                                {"diff", "-u", "--text", "--", "-", "/dev/fd/3"},
                                {{0, old_pipe.read.get()},
                                 {1, out_pipe.write.get()},
                                 {2, err_pipe.write.get()},
                                 {3, new_pipe.read.get()}},
                                std::vector<std::string>{"LC_ALL=C"}};
  common::Result<common::Child> child = common::spawn(command);
  if (!child) return child.error();

  // Ours: the two sides on their way into diff, then its output and its complaints. The
  // child has the other ends; closing ours of them lets each side see the other go.
  struct End {
    common::UniqueFd fd;
    std::string_view rest;  // what is still to be fed, for the sides
  };
  End ends[] = {{std::move(old_pipe.write), old_content},
                {std::move(new_pipe.write), new_content},
                {std::move(out_pipe.read), {}},
                {std::move(err_pipe.read), {}}};
  for (common::Pipe& pipe : pipes) pipe = {};
  for (const int side : {0, 1}) {
    ::fcntl(ends[side].fd.get(), F_SETPIPE_SZ, PIPE_SIZE);
    ::fcntl(ends[side].fd.get(), F_SETFL, O_NONBLOCK);
  }

  UnifiedReader reader(old_content, new_content);
  std::string errors;
  const auto buffer = std::make_unique_for_overwrite<char[]>(READ_PIECE);
  const std::uint64_t total = old_content.size() + new_content.size();
  Clock::time_point deadline = Clock::now() + engine.time_limit;
  Clock::time_point next_report = Clock::now();
  for (;;) {
    // Looked at before every wait, not only when a wait is broken off: a signal that came
    // while we were busy must not leave diff running to its time limit.
    if (common::termination_signal() != 0) return failure("diff: interrupted");
    pollfd watched[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      if (i < 2 && ends[i].rest.empty()) ends[i].fd = {};  // end of this side for diff
      watched[i] = {ends[i].fd.get(), static_cast<short>(i < 2 ? POLLOUT : POLLIN), 0};
      any = any || ends[i].fd;
    }
    if (!any) break;

    Clock::time_point now = Clock::now();
    if (progress && now >= next_report) {
      const bool go_on =
          progress(Stage::comparing, total - ends[0].rest.size() - ends[1].rest.size(), total);
      // The program may have been stopped in there (Ctrl-Z), diff with it: that time is not
      // diff's.
      const Clock::time_point back = Clock::now();
      deadline += back - now;
      now = back;
      next_report = now + TICK;
      if (!go_on) return failure("diff: cancelled", common::Failure::cancelled);
      if (common::termination_signal() != 0) continue;
    }
    if (now >= deadline) return Comparison{Comparison::Outcome::too_different, {}};
    const Clock::time_point wake = std::min(deadline, progress ? next_report : now + TICK);
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    if (::poll(watched, 4, static_cast<int>(std::max<long long>(timeout, 1))) < 0) {
      if (errno == EINTR) continue;
      return failure(common::os_error("diff: poll", errno));
    }
    for (int i = 0; i < 4; ++i) {
      if (watched[i].revents == 0) continue;
      End& end = ends[i];
      const ssize_t n = i < 2 ? ::write(end.fd.get(), end.rest.data(),
                                        std::min<std::size_t>(end.rest.size(), PIPE_SIZE))
                              : ::read(end.fd.get(), buffer.get(), READ_PIECE);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A side diff stopped reading (EPIPE): its status and its words say why.
      if (n <= 0) {
        end.fd = {};
      } else if (i < 2) {
        end.rest.remove_prefix(static_cast<std::size_t>(n));
      } else if (i == 2) {
        reader.feed({buffer.get(), static_cast<std::size_t>(n)});
      } else if (errors.size() < MAX_ERROR_TEXT) {
        errors.append(buffer.get(), static_cast<std::size_t>(n));
      }
    }
  }

  // diff has closed its output, so it is on its way out.
  const common::Result<int> status = child->wait();
  if (!status) return status.error();
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 1) return failure(complaint(errors, *status));
  common::Result<Diff> diff = reader.finish();
  if (!diff) return diff.error();
  return Comparison{Comparison::Outcome::differ, std::move(*diff)};
}

}  // namespace

common::Result<Comparison> diff_contents(std::string old_content, std::string new_content,
                                         const Progress& progress, const DiffEngine& engine) {
  if (old_content.size() > engine.max_content || new_content.size() > engine.max_content) {
    return failure("diff: a content over " + common::byte_amount(engine.max_content),
                   common::Failure::beyond_limit);
  }
  if (old_content == new_content) return Comparison{};
  if (looks_binary(old_content) || looks_binary(new_content)) {
    return Comparison{Comparison::Outcome::binary, {}};
  }
  auto old_kept = std::make_shared<const std::string>(std::move(old_content));
  auto new_kept = std::make_shared<const std::string>(std::move(new_content));
  const common::SigpipeHeld held;
  common::Result<Comparison> result = run_diff(*old_kept, *new_kept, progress, engine);
  if (result && result->outcome == Comparison::Outcome::differ) {
    result->diff.old_content = std::move(old_kept);
    result->diff.new_content = std::move(new_kept);
  }
  return result;
}

common::Result<std::string> read_compared_file(const std::string& path, std::size_t limit) {
  // Looked at before it is opened, so that opening a device or a pipe never happens, and
  // again once open, in case it was swapped meanwhile; its size is read_all's to judge.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A file gone since its backup shows as empty: all of the backup is removed.
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return failure(common::os_error(path, errno));
  }
  if (!S_ISREG(info.st_mode)) return failure(path + ": not a regular file");
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return failure(common::os_error(path, errno));
  }
  if (::fstat(fd.get(), &info) != 0) return failure(common::os_error(path, errno));
  if (!S_ISREG(info.st_mode)) return failure(path + ": not a regular file");
  return common::read_all(fd.get(), path, limit);
}

}  // namespace safety
