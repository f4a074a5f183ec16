#include "safety/unified.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace safety {

namespace {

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

bool UnifiedReader::LineCursor::next(Line& line) {
  if (offset_ >= content_.size()) return false;
  const std::size_t end = content_.find('\n', offset_);
  if (end == std::string_view::npos) {
    line = {content_.substr(offset_), false};
    offset_ = content_.size();
  } else {
    line = {content_.substr(offset_, end - offset_), true};
    offset_ = end + 1;
  }
  ++number_;
  return true;
}

bool UnifiedReader::LineCursor::skip_to(long number) {
  if (number <= number_) return false;
  Line skipped;
  while (number_ + 1 < number) {
    if (!next(skipped)) return false;
  }
  return true;
}

UnifiedReader::UnifiedReader(std::string_view old_content, std::string_view new_content)
    : old_(old_content), new_(new_content) {}

void UnifiedReader::feed(std::string_view data) {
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

common::Result<Diff> UnifiedReader::finish() {
  const std::string refused = "diff: output not in the unified form";
  if (failed_) {
    return common::Result<Diff>::failure(refused + " (line " + std::to_string(lines_read_) + ")");
  }
  // Output that stops inside a line, inside a hunk, or before any hunk.
  if (!partial_.empty() || file_headers_ < 2 || diff_.hunks.empty() || old_left_ != 0 ||
      new_left_ != 0 || marker_due_) {
    return common::Result<Diff>::failure(refused + " (cut short)");
  }
  return std::move(diff_);
}

void UnifiedReader::line(std::string_view text) {
  ++lines_read_;
  if (file_headers_ < 2) {
    failed_ = !text.starts_with(file_headers_ == 0 ? "--- " : "+++ ");
    ++file_headers_;
  } else if (marker_due_) {
    // Its wording depends on diff's language; its place is what it means.
    failed_ = !text.starts_with("\\");
    marker_due_ = false;
    diff_.hunks.back().lines.push_back({DiffLine::Kind::no_newline, {}});
  } else if (old_left_ == 0 && new_left_ == 0) {
    failed_ = !start_hunk(text);
  } else {
    failed_ = !body_line(text);
  }
}

bool UnifiedReader::body_line(std::string_view text) {
  if (text.empty()) return false;
  const char kind = text.front();
  const std::string_view rest = text.substr(1);
  LineCursor::Line from_old, from_new;
  const bool on_old = kind == ' ' || kind == '-';
  const bool on_new = kind == ' ' || kind == '+';
  if (!on_old && !on_new) return false;
  if (on_old && (old_left_-- <= 0 || !old_.next(from_old) || from_old.text != rest)) return false;
  if (on_new && (new_left_-- <= 0 || !new_.next(from_new) || from_new.text != rest)) return false;
  // A context line is the same line on both sides, its end included.
  if (on_old && on_new && from_old.has_newline != from_new.has_newline) return false;
  const LineCursor::Line& source = on_old ? from_old : from_new;
  marker_due_ = !source.has_newline;
  diff_.removed += on_new ? 0 : 1;
  diff_.added += on_old ? 0 : 1;
  const DiffLine::Kind line_kind = !on_new   ? DiffLine::Kind::removed
                                   : !on_old ? DiffLine::Kind::added
                                             : DiffLine::Kind::context;
  diff_.hunks.back().lines.push_back({line_kind, source.text});
  return true;
}

bool UnifiedReader::start_hunk(std::string_view text) {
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

common::Result<Diff> read_unified(std::string_view output, std::string_view old_content,
                                  std::string_view new_content) {
  UnifiedReader reader(old_content, new_content);
  reader.feed(output);
  return reader.finish();
}

}  // namespace safety
