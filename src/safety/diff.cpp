#include "safety/diff.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "common/result.h"
#include "common/signals.h"
#include "common/files.h"

namespace safety {

namespace {

constexpr std::string_view NO_NEWLINE_MARKER = "\\ No newline at end of file";
constexpr std::string_view TOO_DIFFERENT = "the files differ too much to show";
constexpr std::size_t READ_PIECE = 64 * 1024;
// What a pipe may hold: fewer trips between us and diff for large contents. The system may
// refuse it (a per-user limit); the default size then does.
constexpr int PIPE_SIZE = 1024 * 1024;
// Enough of diff's complaints to say what went wrong.
constexpr std::size_t MAX_ERROR_TEXT = 4096;

// Pipe ends given to the child are first numbered 4 or more, so moving them onto 0, 1, 2 and
// 3 can never overwrite one another however few descriptors the program has open.
common::UniqueFd clear_of_child_slots(common::UniqueFd fd) {
  if (fd.get() > 3) return fd;
  return common::UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4));
}

struct Pipe {
  common::UniqueFd read, write;
};

// A pipe, or nothing with `error` set.
std::optional<Pipe> make_pipe(int& error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = errno;
    return std::nullopt;
  }
  Pipe pipe{clear_of_child_slots(common::UniqueFd(ends[0])), clear_of_child_slots(common::UniqueFd(ends[1]))};
  if (!pipe.read || !pipe.write) {
    error = EMFILE;
    return std::nullopt;
  }
  return pipe;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writing to diff after it has gone must be an EPIPE to look at, not a signal that ends the
// program. SIGPIPE stays blocked for the comparison; one it raised is taken back before the
// old mask returns.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// A started diff that is killed and reaped on every way out that did not wait for it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status, or nothing when a termination signal broke the wait off.
  std::optional<int> wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR || common::termination_signal() != 0) return std::nullopt;
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

// Line numbers and counts beyond any file's size are refused, so sums of two never overflow.
constexpr long MAX_NUMBER = 1L << 60;

bool parse_number(std::string_view& text, long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value < 0 || value > MAX_NUMBER) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// "-a,b" or "-a" (a count of 1), after `sign`.
bool parse_range(std::string_view& text, char sign, long& start, long& count) {
  if (text.empty() || text.front() != sign) return false;
  text.remove_prefix(1);
  if (!parse_number(text, start)) return false;
  count = 1;
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    return parse_number(text, count);
  }
  return true;
}

bool parse_header(std::string_view line, Hunk& hunk) {
  if (!line.starts_with("@@ ")) return false;
  line.remove_prefix(3);
  if (!parse_range(line, '-', hunk.old_start, hunk.old_count)) return false;
  if (!line.starts_with(" ")) return false;
  line.remove_prefix(1);
  if (!parse_range(line, '+', hunk.new_start, hunk.new_count)) return false;
  return line == " @@";
}

// A side's content, read line by line from the start, never backwards.
class LineCursor {
 public:
  explicit LineCursor(std::string_view content) : content_(content) {}

  struct Line {
    std::string_view text;  // without its "\n"
    bool has_newline = true;
  };

  // The next line, or nothing past the last.
  std::optional<Line> next() {
    if (offset_ >= content_.size()) return std::nullopt;
    const std::size_t end = content_.find('\n', offset_);
    Line line;
    if (end == std::string_view::npos) {
      line = {content_.substr(offset_), false};
      offset_ = content_.size();
    } else {
      line = {content_.substr(offset_, end - offset_), true};
      offset_ = end + 1;
    }
    ++number_;
    return line;
  }

  // At least the number of lines not read yet: every line but the last ends in a byte.
  long most_lines_left() const { return static_cast<long>(content_.size() - offset_) + 1; }

  // Moves on so that the next line is `number`; false when that is behind or past the end.
  bool skip_to(long number) {
    if (number <= number_) return false;
    while (number_ + 1 < number) {
      if (!next()) return false;
    }
    return true;
  }

 private:
  std::string_view content_;
  std::size_t offset_ = 0;
  long number_ = 0;  // of the line last read
};

// Reads diff's unified output line by line as it arrives and keeps it as hunks whose lines
// are views into the two contents. Every line is checked against the content it claims to
// come from, and every hunk against the counts in its header, so output that is not a
// faithful diff of these contents is refused rather than shown.
class UnifiedReader {
 public:
  UnifiedReader(std::string_view old_content, std::string_view new_content)
      : old_(old_content), new_(new_content) {}

  void feed(std::string_view data) {
    while (!failed_ && !data.empty()) {
      const std::size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        partial_.append(data);
        return;
      }
      if (partial_.empty()) {
        line(data.substr(0, end));
      } else {
        partial_.append(data.substr(0, end));
        line(partial_);
        partial_.clear();
      }
      data.remove_prefix(end + 1);
    }
  }

  // The hunks, once the output has ended where a hunk may end.
  std::optional<Diff> finish() {
    if (failed_ || !partial_.empty() || file_headers_ < 2 || diff_.hunks.empty() ||
        old_left_ != 0 || new_left_ != 0 || marker_due_) {
      return std::nullopt;
    }
    return std::move(diff_);
  }

 private:
  void line(std::string_view text) {
    if (file_headers_ < 2) {
      failed_ = !text.starts_with(file_headers_ == 0 ? "--- " : "+++ ");
      ++file_headers_;
      return;
    }
    if (marker_due_) {
      // Its wording depends on diff's language; its place is what it means.
      failed_ = !text.starts_with("\\");
      marker_due_ = false;
      diff_.hunks.back().lines.push_back({DiffLine::Kind::no_newline, {}});
      return;
    }
    if (old_left_ == 0 && new_left_ == 0) {
      failed_ = !start_hunk(text);
      return;
    }
    const std::string_view rest = text.substr(std::min<std::size_t>(1, text.size()));
    const char kind = text.empty() ? '\0' : text.front();
    std::optional<LineCursor::Line> from_old, from_new;
    if (kind == ' ' || kind == '-') {
      from_old = old_left_-- > 0 ? old_.next() : std::nullopt;
      failed_ = !from_old || from_old->text != rest;
    }
    if (kind == ' ' || kind == '+') {
      from_new = new_left_-- > 0 ? new_.next() : std::nullopt;
      failed_ = failed_ || !from_new || from_new->text != rest;
    }
    if (failed_ || (!from_old && !from_new)) {
      failed_ = true;
      return;
    }
    const LineCursor::Line& source = from_old ? *from_old : *from_new;
    marker_due_ = !source.has_newline;
    if (kind == ' ') {
      failed_ = from_old->has_newline != from_new->has_newline;
    } else {
      ++(kind == '-' ? diff_.removed : diff_.added);
    }
    const DiffLine::Kind line_kind = kind == ' '   ? DiffLine::Kind::context
                                     : kind == '-' ? DiffLine::Kind::removed
                                                   : DiffLine::Kind::added;
    diff_.hunks.back().lines.push_back({line_kind, source.text});
  }

  bool start_hunk(std::string_view text) {
    Hunk hunk;
    if (!parse_header(text, hunk)) return false;
    // An empty range is numbered by the line before it.
    if (!old_.skip_to(hunk.old_count == 0 ? hunk.old_start + 1 : hunk.old_start) ||
        !new_.skip_to(hunk.new_count == 0 ? hunk.new_start + 1 : hunk.new_start)) {
      return false;
    }
    old_left_ = hunk.old_count;
    new_left_ = hunk.new_count;
    // Room for every line at once, since a growing vector passes through twice its size.
    // Context lines are counted on both sides, and the counts are only believed as far as
    // the lines left in the contents can hold them.
    hunk.lines.reserve(static_cast<std::size_t>(std::min(old_left_, old_.most_lines_left()) +
                                                std::min(new_left_, new_.most_lines_left()) + 2));
    diff_.hunks.push_back(std::move(hunk));
    return true;
  }

  LineCursor old_, new_;
  Diff diff_;
  std::string partial_;
  int file_headers_ = 0;
  long old_left_ = 0, new_left_ = 0;
  bool marker_due_ = false;
  bool failed_ = false;
};

// One side of the comparison on its way into diff's pipe.
struct Feed {
  std::string_view rest;
  common::UniqueFd fd;
};

DiffResult failure(std::string message) {
  DiffResult result;
  result.outcome = DiffResult::Outcome::failed;
  result.message = std::move(message);
  return result;
}

DiffResult too_different() {
  DiffResult result;
  result.outcome = DiffResult::Outcome::too_different;
  result.message = TOO_DIFFERENT;
  return result;
}

// The first line of what diff said on its standard error, or how it ended.
std::string complaint(const std::string& errors, int status) {
  const std::string first = errors.substr(0, errors.find('\n'));
  if (!first.empty()) return first;
  if (WIFSIGNALED(status)) return "diff: ended by signal " + std::to_string(WTERMSIG(status));
  return "diff: ended with status " + std::to_string(WEXITSTATUS(status));
}

DiffResult run_diff(std::string_view old_content, std::string_view new_content,
                    const DiffEngine& engine) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + engine.time_limit;

  int pipe_error = 0;
  std::optional<Pipe> old_pipe = make_pipe(pipe_error), new_pipe = make_pipe(pipe_error),
                      out_pipe = make_pipe(pipe_error), err_pipe = make_pipe(pipe_error);
  if (!old_pipe || !new_pipe || !out_pipe || !err_pipe) {
    return failure(common::os_error("diff: pipe", pipe_error));
  }
  for (Pipe* pipe : {&*old_pipe, &*new_pipe}) {
    ::fcntl(pipe->write.get(), F_SETPIPE_SZ, PIPE_SIZE);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, old_pipe->read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->write.get(), 2);
  posix_spawn_file_actions_adddup2(&actions, new_pipe->read.get(), 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  // diff gets default signal handling and an empty mask, whatever this program has set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The backup's side on standard input, the file's on descriptor 3: no temporary file, and
  // no name that diff could take for an option.
  const char* const argv[] = {"diff", "-u", "--text", "--", "-", "/dev/fd/3", nullptr};
  // The C locale keeps the marker and any complaint in the wording read here.
  const char* const envp[] = {"LC_ALL=C", nullptr};
  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawn(&pid, engine.program.c_str(), &actions, &attributes,
                    const_cast<char* const*>(argv), const_cast<char* const*>(envp));
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) return failure(common::os_error(engine.program, spawn_error));
  Child child(pid);
  // The child has its ends; closing ours lets each side see the other go.
  old_pipe->read = common::UniqueFd();
  new_pipe->read = common::UniqueFd();
  out_pipe->write = common::UniqueFd();
  err_pipe->write = common::UniqueFd();

  Feed feeds[] = {{old_content, std::move(old_pipe->write)},
                  {new_content, std::move(new_pipe->write)}};
  common::UniqueFd out = std::move(out_pipe->read), err = std::move(err_pipe->read);
  for (const Feed& feed : feeds) set_nonblocking(feed.fd.get());

  UnifiedReader reader(old_content, new_content);
  std::string errors;
  const auto buffer = std::make_unique_for_overwrite<char[]>(READ_PIECE);
  for (;;) {
    for (Feed& feed : feeds) {
      if (feed.fd && feed.rest.empty()) feed.fd = common::UniqueFd();  // end of this side for diff
    }
    pollfd watched[4];
    nfds_t count = 0;
    for (const Feed& feed : feeds) {
      if (feed.fd) watched[count++] = {feed.fd.get(), POLLOUT, 0};
    }
    for (const common::UniqueFd* fd : {&out, &err}) {
      if (*fd) watched[count++] = {fd->get(), POLLIN, 0};
    }
    if (count == 0) break;

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return too_different();
    const int ready = ::poll(watched, count, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR && common::termination_signal() == 0) continue;
      return failure(errno == EINTR ? "diff: interrupted" : common::os_error("diff: poll", errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      for (Feed& feed : feeds) {
        if (feed.fd.get() != fd) continue;
        const ssize_t n =
            ::write(fd, feed.rest.data(), std::min<std::size_t>(feed.rest.size(), PIPE_SIZE));
        if (n > 0) {
          feed.rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          // diff stopped reading (EPIPE): its status and its words say why.
          feed.fd = common::UniqueFd();
        }
      }
      for (common::UniqueFd* from : {&out, &err}) {
        if (from->get() != fd) continue;
        const ssize_t n = ::read(fd, buffer.get(), READ_PIECE);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          *from = common::UniqueFd();
        } else if (n > 0 && from == &out) {
          reader.feed({buffer.get(), static_cast<std::size_t>(n)});
        } else if (n > 0 && errors.size() < MAX_ERROR_TEXT) {
          errors.append(buffer.get(), static_cast<std::size_t>(n));
        }
      }
    }
  }

  const std::optional<int> status = child.wait();
  if (!status) return failure("diff: interrupted");
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 1) return failure(complaint(errors, *status));
  std::optional<Diff> diff = reader.finish();
  if (!diff) return failure("diff: output not in the unified form");
  DiffResult result;
  result.outcome = DiffResult::Outcome::differ;
  result.diff = std::move(*diff);
  return result;
}

// "a,b" as `diff -u` numbers a range: the count is left out when it is 1.
std::string range(long start, long count) {
  std::string text = std::to_string(start);
  if (count != 1) text += "," + std::to_string(count);
  return text;
}

}  // namespace

std::string Hunk::header() const {
  return "@@ -" + range(old_start, old_count) + " +" + range(new_start, new_count) + " @@";
}

DiffResult diff_contents(std::string old_content, std::string new_content,
                         const DiffEngine& engine) {
  DiffResult result;
  if (old_content == new_content) return result;
  const auto holds_nul = [](const std::string& content) {
    return content.find('\0') != std::string::npos;
  };
  if (holds_nul(old_content) || holds_nul(new_content)) {
    result.outcome = DiffResult::Outcome::binary;
    return result;
  }
  auto old_kept = std::make_shared<const std::string>(std::move(old_content));
  auto new_kept = std::make_shared<const std::string>(std::move(new_content));
  {
    const SigpipeHeld held;
    result = run_diff(*old_kept, *new_kept, engine);
  }
  if (result.outcome == DiffResult::Outcome::differ) {
    result.diff.old_content = std::move(old_kept);
    result.diff.new_content = std::move(new_kept);
  }
  return result;
}

std::vector<std::string> displayed_lines(const Diff& diff) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (const Hunk& hunk : diff.hunks) total += 1 + hunk.lines.size();
  lines.reserve(total);
  const auto prefixed = [](char prefix, std::string_view text) {
    std::string line;
    line.reserve(1 + text.size());
    return line.append(1, prefix).append(text);
  };
  for (const Hunk& hunk : diff.hunks) {
    lines.push_back(hunk.header());
    for (const DiffLine& line : hunk.lines) {
      switch (line.kind) {
        case DiffLine::Kind::context:
          lines.push_back(prefixed(' ', line.text));
          break;
        case DiffLine::Kind::removed:
          lines.push_back(prefixed('-', line.text));
          break;
        case DiffLine::Kind::added:
          lines.push_back(prefixed('+', line.text));
          break;
        case DiffLine::Kind::no_newline:
          lines.emplace_back(NO_NEWLINE_MARKER);
          break;
      }
    }
  }
  return lines;
}

}  // namespace safety
