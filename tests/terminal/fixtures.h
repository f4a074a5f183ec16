#pragma once
// Small builders for the terminal tests: configuration files, file times, expected texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace term_test {

struct Group {
  std::string name;
  std::vector<std::string> files;
};

inline std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_string(items[i]);
  return out + "]";
}

// Settings that keep opening a file from writing a backup into /tmp, for tests whose base
// names are not their own.
inline const std::string NO_BACKUPS = "\"settings\": {\"rollback\": false}";
// The footer ends with the bar that marks where its text stops.
inline const std::string FOOTER_BAR = " \xE2\x96\x8C";  // " ▌"

// A config.json with these groups in this stored order; `more` adds further top-level
// members as written ("\"sort_mode\": \"size\"").
inline std::string config_with(const std::vector<Group>& groups,
                               const std::vector<std::string>& collapsed = {},
                               const std::string& more = "") {
  std::string out = "{\"groups\": {";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    out += (i ? ", " : "") + json_string(groups[i].name) + ": " + json_list(groups[i].files);
  }
  out += "}, \"collapsed_groups\": " + json_list(collapsed);
  if (!more.empty()) out += ", " + more;
  return out + "}";
}

inline std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Sets a file's modification time to the given UTC calendar time.
inline void set_mtime(const std::string& path, int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 7;
  const timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The text cut to `width` characters (ASCII here) and padded with spaces to exactly that.
inline std::string column(const std::string& text, int width) {
  std::string out = text.substr(0, static_cast<std::size_t>(width));
  out.append(static_cast<std::size_t>(width) - out.size(), ' ');
  return out;
}

inline std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file under HOME that takes a while to back up and restore at level 9: text that does not
// repeat, some 33 bytes a line. Gives its path.
inline std::string make_big_file(Session& session, const std::string& name, int lines = 600000) {
  const std::string path = session.home() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < lines; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out << "key_" << (x % 100000) << " = " << (x >> 20) << " # " << (x % 977) << "\n";
  }
  return path;
}

inline std::string folder_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}
inline std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

inline bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// How many times `text` was written to the terminal so far: what a program on the plain
// terminal said, however the screen has scrolled since.
inline std::size_t times_written(const Session& session, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = session.output().find(text); at != std::string::npos;
       at = session.output().find(text, at + 1)) {
    ++count;
  }
  return count;
}

// The marker of the selected row.
inline bool is_selected_row(const std::string& row) {
  return ends_with(row, " <");
}

// Starts the session and waits for the first frame of the main screen.
inline ::testing::AssertionResult start_main_screen(Session& session) {
  session.start();
  if (session.wait_for_row(session.rows() - 1,
                           [](const std::string& row) { return row.rfind(" page ", 0) == 0; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no main screen; screen:\n"
                                       << session.screen_text() << "output: " << session.output();
}

// Whether the header's row 1 names `name` as the previous file: whole, or cut with "…}" so
// that it ends before the sort text, as a long home folder on 80 columns has it.
inline bool shows_previous(const std::string& row, const std::string& name) {
  const std::string lead = " previous: {";
  if (row.rfind(lead + name + "}", 0) == 0) return true;
  const std::size_t cut = row.find("\xE2\x80\xA6}");
  if (row.rfind(lead, 0) != 0 || cut == std::string::npos || cut <= lead.size()) return false;
  const std::string kept = row.substr(lead.size(), cut - lead.size());
  return kept.size() < name.size() && name.rfind(kept, 0) == 0;
}

// The main screen's footer with neither the command line nor the search line open.
inline bool is_plain_footer(const std::string& row) {
  return row.rfind(" page ", 0) == 0 && row.find("\xE2\x96\x8C :") == std::string::npos &&
         row.find("\xE2\x96\x8C /") == std::string::npos;
}

// Types ":" and `command`, waits until the footer shows them, and presses Enter.
inline ::testing::AssertionResult type_command(Session& session, const std::string& command) {
  session.send(":" + command);
  std::string shown = "\xE2\x96\x8C :" + command;
  while (shown.back() == ' ') shown.pop_back();  // rows are read without trailing blanks
  if (!session.wait_for_row(session.rows() - 1,
                            [&](const std::string& row) { return ends_with(row, shown); })) {
    return ::testing::AssertionFailure() << "command line does not show :" << command << "\n"
                                         << session.screen_text();
  }
  session.send(ENTER);
  return ::testing::AssertionSuccess();
}

// Runs a command that ends on the main screen, and waits for it to be back.
inline ::testing::AssertionResult run_command(Session& session, const std::string& command) {
  if (auto typed = type_command(session, command); !typed) return typed;
  if (!session.wait_for_row(session.rows() - 1, is_plain_footer)) {
    return ::testing::AssertionFailure() << "no main screen after :" << command << "\n"
                                         << session.screen_text();
  }
  return ::testing::AssertionSuccess();
}

// Waits for `message` drawn as the pending message: one space on each side, centred on the
// middle row.
inline ::testing::AssertionResult wait_for_message(Session& session, const std::string& message) {
  const std::string text = " " + message + " ";
  const int row = session.rows() / 2;
  const int column = std::max(0, session.cols() / 2 - static_cast<int>(text.size()) / 2);
  if (session.wait_until([&] {
        return session.text_at(row, column, static_cast<int>(text.size())) == text &&
               session.cell(row, column).reverse;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "no message \"" << message << "\" at row " << row << ", column " << column << "\n"
         << session.screen_text();
}

}  // namespace term_test
