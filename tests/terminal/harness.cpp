/*
 * Runs the program under test on a pseudo-terminal and keeps a libvterm copy of its screen, so
 * that a test can press keys and compare cells. Output goes from the master side through
 * read_available() to take_output(), which holds back unfinished drawing, and then through feed()
 * into the emulator; keys and the emulator's replies go the other way. There is no reader thread,
 * so the screen moves on only while a call such as wait_until() or send() is running. The
 * constructor makes the home folder and the terminal, start() launches the program once with the
 * settings made before it, and the destructor kills what is left and removes the files.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifndef STOWLY_BINARY
#error "STOWLY_BINARY must name the program under test"
#endif

namespace term_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A complete repaint starts by clearing the whole screen; everything before it is done.
constexpr std::string_view FRAME_START = "\x1b[H\x1b[2J";

// Between complete repaints the program sends only what changed, each update in one burst,
// then waits for a key. Bytes after the last frame start are shown once nothing more has
// come for QUIET, or once they have waited HOLD however busy the program is (a progress
// line that changes ten times a second), so a test never reads a screen half drawn.
constexpr Duration QUIET = 40ms;
constexpr Duration HOLD = 200ms;

// In the terminal's session leader: starts the program as a job in a process group of its
// own in the foreground, waits for it as a shell does (quietly through stops), and ends
// as it ended.
[[noreturn]] void run_job_and_wait(const std::string& program, std::vector<char*>& argv,
                                   std::vector<char*>& envp) {
  ::signal(SIGTTOU, SIG_IGN);
  // Parent and child both set the process group and hand over the foreground, so it is done
  // whichever of them runs first. SIGTTOU is ignored around this because tcsetpgrp() from a
  // background group would otherwise stop the caller. The child restores it before execve(), which
  // keeps ignored signals ignored.
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(STDIN_FILENO, job);
  for (;;) {
    int status = 0;
    if (::waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(126);
    }
    // A stopped job has not ended: keep waiting until continue_job() or another SIGCONT wakes it.
    if (WIFSTOPPED(status)) continue;
    // The test reaps this process and not the job, so it has to end the same way. A job killed by
    // signal 15 makes this process raise 15 too, and reap() records {false, 15}; the exit with 128
    // + 15 = 143 is reached only if the raised signal does not kill.
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
  }
}

// Reads errno, so call it straight after the failed system call, before another call can change
// it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Appends one code point as one to four bytes of UTF-8. For U+258C the third branch gives 0xE0 | 2
// = E2, 0x80 | 0x16 = 96 and 0x80 | 0x0C = 8C, the bytes of the footer bar that the tests compare
// with.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Inside single quotes the shell gives no character but the quote a meaning, so each quote closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A file that cannot be opened gives an empty string, not an error; stopped() and editor_calls()
// count on that for a process that is gone and a log not yet written.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Never negative, because poll() takes a negative timeout as "wait for ever".
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string describe(const ExitStatus& status) {
  return status.exited ? "exit status " + std::to_string(status.code)
                       : "killed by signal " + std::to_string(status.code);
}

std::string describe(const Modes& modes) {
  std::ostringstream out;
  // std::hex stays in force for the control characters below, and the cast to int makes them print
  // as numbers: 28 appears as 1c.
  out << std::hex << "iflag=" << modes.iflag << " oflag=" << modes.oflag << " cflag=" << modes.cflag
      << " lflag=" << modes.lflag << " cc=";
  for (const cc_t c : modes.cc) out << static_cast<int>(c) << ',';
  return out.str();
}

Session::Session(int rows, int cols) : rows_(rows), cols_(cols) {
  // Short on purpose: the header shows the config folder, and a long one would push the sort
  // text onto the previous-file text at 80 columns.
  std::string pattern = "/tmp/sty-XXXXXX";
  // mkdtemp() replaces the X's in place, so afterwards the pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  home_ = pattern;
  cwd_ = home_;
  editor_log_ = home_ + "/editor.log";
  // Needs home_ and editor_log_: the script is stored under the one and has the other's path
  // written into it.
  recording_editor_ = make_recording_script("record-editor");

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The session keeps its own slave descriptor open. The terminal and its modes therefore outlast
  // the program, and reading the master after the program has ended gives EAGAIN instead of an
  // error. Both ends are closed on exec, and the master does not block, which is what lets
  // read_available() read until nothing is left.
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer and does not copy the table. It keeps `this` as
  // well, so a Session must stay at its address.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = &Session::on_settermprop;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Comes after the callbacks are set, so that the properties the reset reports, cursor visibility
  // among them, reach on_settermprop().
  vterm_screen_reset(screen_, 1);
}

Session::~Session() {
  // A job has a process group of its own, which the kill of pid_'s group below would miss. It has
  // to be looked up while the terminal is still open.
  if (running() && as_job_) {
    const pid_t group = foreground_group();
    if (group > 0 && group != pid_) ::kill(-group, SIGKILL);
  }
  if (running()) {
    // The program leads its own process group, the editor it runs included.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Blocking is fine here since SIGKILL cannot be caught, and it leaves no zombie behind.
    reap(true);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (vt_ != nullptr) vterm_free(vt_);
  // The overloads that take an error code do not throw for a failed removal, which a destructor
  // must not let out.
  std::error_code ignored;
  for (const std::string& path : cleanup_) fs::remove_all(path, ignored);
  fs::remove_all(home_, ignored);
}

void Session::write_config(const std::string& json) const {
  fs::create_directories(config_folder());
  std::ofstream out(config_path(), std::ios::binary | std::ios::trunc);
  out << json;
}

// An absent file gives nullopt, so a test can tell it from an empty one.
std::optional<std::string> Session::read_config() const {
  if (!fs::exists(config_path())) return std::nullopt;
  return read_whole(config_path());
}

std::string Session::make_file(const std::string& relative, const std::string& content,
                               mode_t mode) const {
  const std::string path = home_ + "/" + relative;
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner block closes the stream, so the content is on file before the mode changes and
    // before the caller uses the path. Setting the mode last also allows a read-only file, and
    // chmod() is not narrowed by the umask as creation is.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
  return path;
}

std::string Session::make_script(const std::string& name, const std::string& body) const {
  return make_file("bin/" + name, "#!/bin/sh\n" + body, 0755);
}

// The braces put both printf calls under one append to the log. A run with arguments a and b adds
// four lines: call 2, the script's path, a, b. editor_calls() reads this format back, so the two
// must change together.
std::string Session::make_recording_script(const std::string& name) const {
  // One record per run: "call N", then $0, then the N arguments, one per line.
  return make_script(name, "{ printf 'call %d\\n' \"$#\"; printf '%s\\n' \"$0\" \"$@\"; } >> " +
                               shell_quote(editor_log_) + "\nexit 0\n");
}

Modes Session::modes() const {
  termios t{};
  // On Linux the master reports the modes the program set on its side of the terminal.
  if (::tcgetattr(master_, &t) != 0) fail("tcgetattr");
  Modes m;
  m.iflag = t.c_iflag;
  m.oflag = t.c_oflag;
  m.cflag = t.c_cflag;
  m.lflag = t.c_lflag;
  m.cc.assign(std::begin(t.c_cc), std::end(t.c_cc));
  return m;
}

// Builds the environment from nothing, so that the runner's own settings do not leak in; only PATH
// and the sanitizer options are taken over.
void Session::start() {
  if (pid_ > 0) throw std::logic_error("started twice");
  std::map<std::string, std::string> env;
  env["HOME"] = home_;
  // The history of every version follows it; never the runner's own.
  env["XDG_STATE_HOME"] = home_ + "/.local/state";
  env["TERM"] = "xterm-256color";
  env["LANG"] = "C.UTF-8";
  env["LC_ALL"] = "C.UTF-8";
  // Fixes how file times are shown, whatever the machine's zone; set_mtime() in the fixtures sets
  // them in UTC as well.
  env["TZ"] = "UTC";
  // ncurses reads this as the milliseconds to wait after an escape byte before taking it as the
  // Escape key.
  env["ESCDELAY"] = "25";
  const char* path = std::getenv("PATH");
  env["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  env["EDITOR"] = recording_editor_;
  // A sanitizer build reads its options from these; the test runner's settings (a
  // suppressions file, a log path) reach the program under test.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Applied last, so a test's entry wins over the defaults above; an entry without a value removes
  // the variable.
  for (const auto& [name, value] : env_) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  // Pointers are taken only once env_strings is complete: a vector that grows moves its strings,
  // and short ones carry their characters with them. The same holds for arg_strings and argv.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = STOWLY_BINARY;
  std::vector<std::string> arg_strings{"stowly"};
  arg_strings.insert(arg_strings.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // login_tty makes the terminal the controlling one and standard input, output and error.
    const int child_slave = ::dup(slave_);
    // login_tty() also starts a new session, so the child leads a process group numbered pid_,
    // which the destructor's kill relies on. Exit status 126 means that the setup here failed, 127
    // that the program could not be executed.
    if (child_slave < 0 || ::login_tty(child_slave) != 0) ::_exit(126);
    ::close_range(3, ~0U, 0);
    // A blocked signal mask and ignored signals survive execve(), so whatever the test runner had
    // set is undone first.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH}) {
      ::signal(sig, SIG_DFL);
    }
    if (file_size_limit_) {
      ::signal(SIGXFSZ, SIG_IGN);  // kept across exec: the write fails instead
      // With the soft and hard limits equal, an unprivileged program cannot raise its limit again.
      const rlimit limit{*file_size_limit_, *file_size_limit_};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (::chdir(cwd_.c_str()) != 0) ::_exit(126);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (user_ && (::setgroups(0, nullptr) != 0 || ::setgid(*user_) != 0 || ::setuid(*user_) != 0)) {
      ::_exit(126);
    }
    // A UTS namespace of its own keeps the new host name from the rest of the machine.
    if (host_ &&
        (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host_->data(), host_->size()) != 0)) {
      ::_exit(126);
    }
    // After the reset to defaults above, which would otherwise undo it; execve() then passes the
    // ignored signals on.
    for (const int sig : ignored_) ::signal(sig, SIG_IGN);
    if (as_job_) run_job_and_wait(program, argv, envp);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The descriptor becomes readable when the process ends, so the poll() in read_available() wakes
  // at once instead of sitting out its timeout.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) fail("pidfd_open");
}

// Tries it in a child, because success would move the calling process into a new namespace and
// rename its host there.
bool Session::can_name_hosts() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const char name[] = "probe";
    ::_exit(::unshare(CLONE_NEWUTS) == 0 && ::sethostname(name, sizeof name - 1) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t Session::foreground_group() const {
  return master_ >= 0 ? ::tcgetpgrp(master_) : -1;
}

bool Session::stopped(pid_t pid) {
  const std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // spaces or parentheses, hence the search from the end. In "42 (a) b) T 1" the last parenthesis
  // is followed by a space and then T, for stopped.
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

void Session::continue_job() {
  const pid_t group = foreground_group();
  // The check matters because of the minus sign: 0 would signal the test's own group, and -1 would
  // turn into process 1.
  if (group > 0) ::kill(-group, SIGCONT);
}

void Session::hang_up() {
  if (master_ >= 0) ::close(master_);
  // Closing the master hangs up the terminal. With -1 in its place poll() skips the entry and
  // read() fails, so read_available() can still wait for the program to end through pidfd_.
  master_ = -1;
}

// Draws bytes that the program did not write. Held output is fed first to keep the order, and the
// bytes are not added to output_, so times_written() does not count them.
void Session::scribble(const std::string& bytes) {
  read_available(0ms);
  feed(pending_);
  pending_.clear();
  feed(bytes);
}

void Session::take_output(const char* bytes, std::size_t size) {
  output_.append(bytes, size);
  // Set only when nothing was held, so HOLD counts from the oldest waiting byte while QUIET counts
  // from the newest.
  if (pending_.empty()) held_since_ = Clock::now();
  pending_.append(bytes, size);
  last_read_ = Clock::now();
  // Everything before the latest frame start belongs to frames that are complete.
  const std::size_t start = pending_.rfind(FRAME_START);
  if (start != std::string::npos && start > 0) {
    feed(pending_.substr(0, start));
    pending_.erase(0, start);
    held_since_ = last_read_;
  }
}

void Session::feed(const std::string& bytes) {
  if (bytes.empty()) return;
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
  // Answers to the program's queries go back at once.
  flush_keyboard();
}

// Passes on what libvterm has queued for the program: key presses and answers to queries.
void Session::flush_keyboard() {
  char buffer[256];
  std::size_t got = 0;
  while ((got = vterm_output_read(vt_, buffer, sizeof buffer)) > 0) {
    std::size_t written = 0;
    while (written < got) {
      const ssize_t n = ::write(master_, buffer + written, got - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        // The program is not reading; keep its output flowing while we wait for room.
        pollfd fds{master_, POLLOUT, 0};
        ::poll(&fds, 1, 10);
        char sink[4096];
        const ssize_t r = ::read(master_, sink, sizeof sink);
        if (r > 0) {
          // Stored directly and not through take_output(), which could feed the emulator and so
          // come back into this function.
          output_.append(sink, static_cast<std::size_t>(r));
          pending_.append(sink, static_cast<std::size_t>(r));
        }
      } else if (n < 0 && errno != EINTR) {
        return;
      }
    }
  }
}

void Session::reap(bool block) {
  // Once the status is known the process has been reaped and its number may be reused, so
  // waitpid() must not run again.
  if (pid_ <= 0 || status_) return;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (got != pid_) return;
  status_ = WIFEXITED(status) ? ExitStatus{true, WEXITSTATUS(status)}
                              : ExitStatus{false, WTERMSIG(status)};
}

void Session::read_available(Duration wait) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  // After the exit is recorded the pidfd would stay readable and make every poll() return at once,
  // so it is left out.
  const int count = pidfd_ >= 0 && !status_ ? 2 : 1;
  int timeout = static_cast<int>(wait.count());
  if (!pending_.empty()) {
    // Wake up when the held-back bytes are due to be shown.
    const auto due = std::min(last_read_ + QUIET, held_since_ + HOLD);
    // Bytes read at 0 and 30 ms are due at min(30 + 40, 0 + 200) = 70 ms; if more keep coming
    // every 30 ms, they are due at 200 ms.
    timeout = std::min(timeout, remaining_ms(due));
  }
  const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
  if (ready < 0 && errno != EINTR) fail("poll");
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      take_output(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more for now
  }
  reap(false);
  const auto now = Clock::now();
  // A program that has ended draws nothing more, so its held bytes are shown without waiting.
  if (status_ || (!pending_.empty() && (now - last_read_ >= QUIET || now - held_since_ >= HOLD))) {
    feed(pending_);
    pending_.clear();
  }
}

// The predicate is checked before the deadline, so it sees what the last read brought in and a
// condition already met succeeds even with no time left.
bool Session::wait_until(const std::function<bool()>& predicate, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (Clock::now() >= deadline) return false;
    if (status_ && pending_.empty()) {
      // Nothing more can change: one last look after whatever was left has been read.
      read_available(0ms);
      return predicate();
    }
    read_available(Duration(remaining_ms(deadline)));
  }
}

// The kernel's count of bytes the process has read from any source, files included; -1 when it is
// not available. With as_job_ set, pid_ is the process that waits for the program, not the program
// itself.
long Session::bytes_read() const {
  std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.rfind("rchar:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool Session::waiting_for_input() const {
  // Linux gives the number of the system call the process is blocked in as the first field, or the
  // word "running", which fails to parse as a number.
  std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
  long number = -1;
  if (!(syscall >> number)) return false;  // "running", or gone
  for (const long wait : {long{SYS_poll}, long{SYS_ppoll}, long{SYS_select}, long{SYS_pselect6}}) {
    if (number == wait) return true;
  }
  return false;
}

// Both conditions are needed: the read count shows that the keys were taken in, the wait shows
// that the work on them is over. With 3 bytes of keys and a count of 5000 before, it waits for
// 5003. The count is taken before sending, or keys read quickly would be missed.
bool Session::pass_turns(const std::string& keys, Duration timeout) {
  const long from = bytes_read();
  if (from < 0) return false;
  send(keys);
  const auto to = from + static_cast<long>(keys.size());
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Short reads: what is awaited here shows in the process, not in its output.
    read_available(std::min<Duration>(20ms, Duration(remaining_ms(deadline))));
    if (bytes_read() >= to && waiting_for_input()) {
      read_available(0ms);  // what it wrote before it went to sleep
      return true;
    }
  }
  return false;
}

bool Session::wait_for_text(const std::string& text, Duration timeout) {
  return wait_until([&] { return contains(text); }, timeout);
}

// True at once when the text is not on the screen yet, so it shows a disappearance only if the
// text was seen before.
bool Session::wait_for_no_text(const std::string& text, Duration timeout) {
  return wait_until([&] { return !contains(text); }, timeout);
}

// row() drops trailing blanks, so an expected text that ends in a space never matches.
bool Session::wait_for_row(int n, const std::string& exact, Duration timeout) {
  return wait_until([&] { return row(n) == exact; }, timeout);
}

bool Session::wait_for_row(int n, const std::function<bool(const std::string&)>& predicate,
                           Duration timeout) {
  return wait_until([&] { return predicate(row(n)); }, timeout);
}

Cell Session::cell(int row, int col) const {
  VTermScreenCell c{};
  Cell out;
  // A position outside the screen gives a default Cell.
  if (vterm_screen_get_cell(screen_, VTermPos{row, col}, &c) == 0) return out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    if (c.chars[i] == static_cast<uint32_t>(-1)) break;  // right half of a wide character
    append_utf8(out.text, c.chars[i]);
  }
  // A cell never written to counts as a blank, which keeps columns aligned. The right half of a
  // wide character stays empty, so that text_at() gives the character once.
  if (out.text.empty() && c.chars[0] == 0) out.text = " ";
  out.bold = c.attrs.bold != 0;
  out.reverse = c.attrs.reverse != 0;
  out.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  out.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  if (!out.fg_default && VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg_index = c.fg.indexed.idx;
  if (!out.bg_default && VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg_index = c.bg.indexed.idx;
  return out;
}

// Positions are screen columns but the result is UTF-8: the footer bar takes one column and three
// bytes. A negative count reads to the right edge.
std::string Session::text_at(int n, int from, int count) const {
  std::string out;
  const int end = count < 0 ? cols_ : std::min(cols_, from + count);
  for (int col = from; col < end; ++col) out += cell(n, col).text;
  return out;
}

std::string Session::row(int n) const {
  std::string out = text_at(n, 0);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Session::screen_text() const {
  std::string out;
  for (int n = 0; n < rows_; ++n) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", n);
    out += label + row(n) + "\n";
  }
  return out;
}

// Looks at one row at a time with trailing blanks kept, so text that runs on into the next row is
// not found.
bool Session::contains(const std::string& text) const {
  for (int n = 0; n < rows_; ++n) {
    if (text_at(n, 0).find(text) != std::string::npos) return true;
  }
  return false;
}

void Session::send(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // The terminal's input is full. Reading output meanwhile keeps a program that is blocked on
      // writing from never getting round to its input.
      read_available(10ms);
    } else if (n < 0 && errno != EINTR) {
      fail("write to terminal");
    }
  }
}

// Lets the emulator encode the key, since the bytes depend on modes the program has switched on:
// up is ESC [ A, or ESC O A in application cursor mode.
void Session::send(Key key) {
  static const std::map<Key, VTermKey> keys = {
      {Key::up, VTERM_KEY_UP},
      {Key::down, VTERM_KEY_DOWN},
      {Key::left, VTERM_KEY_LEFT},
      {Key::right, VTERM_KEY_RIGHT},
      {Key::enter, VTERM_KEY_ENTER},
      {Key::escape, VTERM_KEY_ESCAPE},
      {Key::backspace, VTERM_KEY_BACKSPACE},
      {Key::keypad_enter, VTERM_KEY_KP_ENTER},
  };
  vterm_keyboard_key(vt_, keys.at(key), VTERM_MOD_NONE);
  flush_keyboard();
}

void Session::resize(int rows, int cols) {
  // Whatever the program drew at the old size is shown first.
  feed(pending_);
  pending_.clear();
  rows_ = rows;
  cols_ = cols;
  // Before the kernel is told, so that the redraw that follows lands on a screen of the new size.
  vterm_set_size(vt_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The kernel sends SIGWINCH to the terminal's foreground process group.
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

void Session::signal(int signal_number) {
  if (running()) ::kill(pid_, signal_number);
}

// Gives nullopt both when the program was never started and when it is still running at the
// timeout.
std::optional<ExitStatus> Session::wait_exit(Duration timeout) {
  if (pid_ <= 0) return std::nullopt;
  wait_until([&] { return status_.has_value(); }, timeout);
  if (status_) read_available(0ms);  // the last bytes it wrote
  return status_;
}

std::vector<std::vector<std::string>> Session::editor_calls() const {
  std::vector<std::vector<std::string>> calls;
  std::istringstream in(read_whole(editor_log_));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("call ", 0) != 0) continue;
    const int count = std::stoi(line.substr(5));
    std::vector<std::string> call;
    // Reads one line more than the count, for the script's path: "call 2" takes three. An argument
    // that itself begins with "call " is consumed here and not taken for a new record.
    for (int i = 0; i <= count && std::getline(in, line); ++i) call.push_back(line);
    calls.push_back(std::move(call));
  }
  return calls;
}

int Session::on_settermprop(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<Session*>(user)->cursor_visible_ = value->boolean != 0;
  }
  return 1;
}

}  // namespace term_test
