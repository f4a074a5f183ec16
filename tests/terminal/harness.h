#pragma once
// Runs the real stowly binary in a pseudo-terminal of a chosen size and reads its screen
// through libvterm, the way a terminal would show it.
//
// The harness hands libvterm the bytes of a frame only once the frame is complete (the next
// complete repaint has begun, or the program has fallen quiet), so a test never reads a
// half-drawn screen.

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace term_test {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// How long a wait gives the program by default; waits return as soon as they are met.
inline constexpr Duration DEFAULT_TIMEOUT = 10s;

// How a finished program ended.
struct ExitStatus {
  bool exited = false;  // by exit(); otherwise by a signal
  int code = 0;         // the exit status, or the signal number
  bool operator==(const ExitStatus&) const = default;
};
std::string describe(const ExitStatus& status);
inline void PrintTo(const ExitStatus& status, std::ostream* out) {
  *out << describe(status);
}
inline ExitStatus exited_with(int code) {
  return {true, code};
}
inline ExitStatus killed_by(int signal_number) {
  return {false, signal_number};
}

// What one screen cell shows.
struct Cell {
  std::string text;  // UTF-8; a blank cell is " "
  bool bold = false;
  bool reverse = false;
  bool fg_default = true;  // the terminal's own foreground
  bool bg_default = true;
  int fg_index = -1;  // palette index of an indexed colour, else -1
  int bg_index = -1;
};

// The terminal modes that matter to a shell after the program has gone.
struct Modes {
  tcflag_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  std::vector<cc_t> cc;
  bool echo() const { return (lflag & ECHO) != 0; }
  bool canonical() const { return (lflag & ICANON) != 0; }
  bool operator==(const Modes&) const = default;
};
std::string describe(const Modes& modes);
inline void PrintTo(const Modes& modes, std::ostream* out) {
  *out << describe(modes);
}

// Keys that are more than a character; sent in the mode the program asked the terminal for
// (application cursor keys after keypad translation is on).
enum class Key { up, down, left, right, enter, escape, backspace, keypad_enter };

inline constexpr const char* ENTER = "\r";
inline constexpr const char* ESC = "\x1b";
inline constexpr const char* BACKSPACE = "\x7f";

class Session {
 public:
  // A fresh HOME (removed again at the end) and a recording editor; nothing runs yet.
  explicit Session(int rows = 24, int cols = 80);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- before start ---
  const std::string& home() const { return home_; }
  std::string config_folder() const { return home_ + "/.config/stowly"; }
  std::string config_path() const { return config_folder() + "/config.json"; }
  // Writes HOME/.config/stowly/config.json (folders made as needed).
  void write_config(const std::string& json) const;
  std::optional<std::string> read_config() const;
  // Writes a file under HOME (folders made as needed) and gives its full path.
  std::string make_file(const std::string& relative, const std::string& content = "",
                        mode_t mode = 0644) const;
  // A shell script under HOME/bin, executable; gives its full path.
  std::string make_script(const std::string& name, const std::string& body) const;
  // A script that records its $0 and arguments in a log, as the default editor does.
  std::string make_recording_script(const std::string& name) const;
  // Removes `path` when the session ends (for backups left in /tmp).
  void remove_at_end(const std::string& path) { cleanup_.push_back(path); }

  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_[name] = std::nullopt; }
  // The default is the recording editor, by its full path.
  void set_editor(const std::string& value) { set_env("EDITOR", value); }
  const std::string& recording_editor() const { return recording_editor_; }
  void set_working_folder(const std::string& folder) { cwd_ = folder; }
  // Arguments after the program name; none by default.
  void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Starts the program with `signal_number` ignored, as nohup starts it with SIGHUP.
  void ignore_at_start(int signal_number) { ignored_.push_back(signal_number); }
  // Runs the program as a shell runs a job: in a process group of its own, in the
  // foreground, under a parent that waits for it, so Ctrl-Z really stops it.
  void run_as_job() { as_job_ = true; }
  // Files the program writes may grow to `bytes` at most; a longer write fails with EFBIG
  // (SIGXFSZ is ignored), as on a full disk.
  void limit_file_size(rlim_t bytes) { file_size_limit_ = bytes; }
  // Runs the program as this user (and group), with no other groups; HOME must be theirs.
  void run_as(uid_t user) { user_ = user; }
  // Runs the program in a host-name namespace of its own, named `name`: another machine.
  // Needs the right to make one (root); see can_name_hosts.
  void run_on_host(const std::string& name) { host_ = name; }
  // Whether this process may give a program a host name of its own.
  static bool can_name_hosts();

  // The pseudo-terminal's modes now; valid before start and after the end.
  Modes modes() const;

  // --- running ---
  void start();
  pid_t pid() const { return pid_; }

  // Waits until `predicate` holds for the screen; false on timeout.
  bool wait_until(const std::function<bool()>& predicate, Duration timeout = DEFAULT_TIMEOUT);
  bool wait_for_text(const std::string& text, Duration timeout = DEFAULT_TIMEOUT);
  bool wait_for_row(int row, const std::string& exact, Duration timeout = DEFAULT_TIMEOUT);
  bool wait_for_row(int row, const std::function<bool(const std::string&)>& predicate,
                    Duration timeout = DEFAULT_TIMEOUT);
  // Sends `keys`, which the program reads and passes over, and waits until it has read them
  // all and sleeps in its wait for input again, with what it wrote meanwhile read: a turn of
  // its loop for each key, each making a frame, counted by what it read rather than by time.
  bool pass_turns(const std::string& keys, Duration timeout = DEFAULT_TIMEOUT);
  // Waits until `text` is nowhere on screen.
  bool wait_for_no_text(const std::string& text, Duration timeout = DEFAULT_TIMEOUT);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Row `n` as UTF-8, trailing blanks removed.
  std::string row(int n) const;
  // Row `n` from column `from` on, `count` cells (to the end when negative), blanks kept.
  std::string text_at(int n, int from, int count = -1) const;
  std::string screen_text() const;  // every row, for failure messages
  bool contains(const std::string& text) const;
  Cell cell(int row, int col) const;
  bool cursor_visible() const { return cursor_visible_; }
  // Every byte the program has written so far.
  const std::string& output() const { return output_; }

  // The process group in the terminal's foreground: the program's, while it runs as a job.
  pid_t foreground_group() const;
  // Whether process `pid` is stopped (by Ctrl-Z, say).
  static bool stopped(pid_t pid);
  // Continues a stopped job, as the shell's fg does.
  void continue_job();
  // Closes our side of the terminal, as a closed window or a dropped connection does.
  void hang_up();
  // Bytes that reach the screen as if another program had written to the terminal.
  void scribble(const std::string& bytes);

  void send(const std::string& bytes);
  void send(Key key);
  void resize(int rows, int cols);
  void signal(int signal_number);

  // Waits for the program to end; nothing on timeout.
  std::optional<ExitStatus> wait_exit(Duration timeout = DEFAULT_TIMEOUT);
  bool running() const { return pid_ > 0 && !status_; }

  // Each run of the recording editor: its $0 then its arguments.
  std::vector<std::vector<std::string>> editor_calls() const;

 private:
  void read_available(Duration wait);
  // The bytes the program has read so far; -1 when that cannot be read.
  long bytes_read() const;
  // Whether the program sleeps in a wait for input (poll or select).
  bool waiting_for_input() const;
  void take_output(const char* bytes, std::size_t size);
  void feed(const std::string& bytes);
  void flush_keyboard();
  void reap(bool block);
  static int on_settermprop(VTermProp prop, VTermValue* value, void* user);

  std::string home_;
  std::string editor_log_;
  std::string recording_editor_;
  std::string cwd_;
  std::vector<std::string> arguments_;
  std::optional<rlim_t> file_size_limit_;
  std::optional<uid_t> user_;
  std::optional<std::string> host_;
  std::vector<int> ignored_;
  bool as_job_ = false;
  std::map<std::string, std::optional<std::string>> env_;
  std::vector<std::string> cleanup_;

  int rows_;
  int cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;

  int master_ = -1;
  int slave_ = -1;  // kept open here so the terminal's modes outlive the program
  int pidfd_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;

  std::string output_;   // everything read
  std::string pending_;  // read but not yet shown: the frame still being drawn
  std::chrono::steady_clock::time_point last_read_{};
  std::chrono::steady_clock::time_point held_since_{};  // when the oldest pending byte came
};

}  // namespace term_test
