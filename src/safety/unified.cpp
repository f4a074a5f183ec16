#include "safety/unified.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <tuple>
#include <utility>

namespace safety {

namespace {

// Line numbers and counts beyond any file's size are refused, so sums of two never overflow.
constexpr long MAX_NUMBER = 1L << 60;

// "@@ -a,b +c,d @@", where ",b" or ",d" is left out for a count of 1.
bool parse_header(std::string_view line, Hunk& hunk) {
  const auto number = [&line](long& value) {
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || value < 0 || value > MAX_NUMBER) return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    return true;
  };
  if (!line.starts_with("@@")) return false;
  line.remove_prefix(2);
  for (const auto& [sign, start, count] : {std::tuple(" -", &hunk.old_start, &hunk.old_count),
                                           std::tuple(" +", &hunk.new_start, &hunk.new_count)}) {
    if (!line.starts_with(sign)) return false;
    line.remove_prefix(2);
    if (!number(*start)) return false;
    *count = 1;
    if (line.starts_with(',')) {
      line.remove_prefix(1);
      if (!number(*count)) return false;
    }
  }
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

bool UnifiedReader::Side::next(std::string_view& line, bool& has_newline) {
  if (offset >= content.size()) return false;
  const std::size_t end = std::min(content.find('\n', offset), content.size());
  line = content.substr(offset, end - offset);
  has_newline = end < content.size();
  offset = std::min(end + 1, content.size());
  ++number;
  return true;
}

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
  if (!partial_.empty() || file_headers_ < 2 || diff_.hunks.empty() || sides_[0].left != 0 ||
      sides_[1].left != 0 || marker_due_) {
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
  } else if (sides_[0].left == 0 && sides_[1].left == 0) {
    failed_ = !start_hunk(text);
  } else {
    failed_ = !body_line(text);
  }
}

bool UnifiedReader::body_line(std::string_view text) {
  if (text.empty()) return false;
  const bool on[2] = {text[0] == ' ' || text[0] == '-', text[0] == ' ' || text[0] == '+'};
  if (!on[0] && !on[1]) return false;
  std::string_view read[2];
  bool ended[2] = {};  // by a newline
  for (const int i : {0, 1}) {
    if (on[i] && (sides_[i].left-- <= 0 || !sides_[i].next(read[i], ended[i]) ||
                  read[i] != text.substr(1))) {
      return false;
    }
  }
  // A context line is the same line on both sides, its end included.
  if (on[0] && on[1] && ended[0] != ended[1]) return false;
  const int source = on[0] ? 0 : 1;
  marker_due_ = !ended[source];
  diff_.removed += on[1] ? 0 : 1;
  diff_.added += on[0] ? 0 : 1;
  const DiffLine::Kind kind = !on[1]   ? DiffLine::Kind::removed
                              : !on[0] ? DiffLine::Kind::added
                                       : DiffLine::Kind::context;
  diff_.hunks.back().lines.push_back({kind, read[source]});
  return true;
}

bool UnifiedReader::start_hunk(std::string_view text) {
  Hunk hunk;
  if (!parse_header(text, hunk)) return false;
  std::size_t room = 2;
  for (const auto& [side, start, count] :
       {std::tuple(&sides_[0], hunk.old_start, hunk.old_count),
        std::tuple(&sides_[1], hunk.new_start, hunk.new_count)}) {
    // An empty range is numbered by the line before it.
    const long first = count == 0 ? start + 1 : start;
    if (first <= side->number) return false;
    std::string_view skipped;
    for (bool ended = false; side->number + 1 < first;) {
      if (!side->next(skipped, ended)) return false;
    }
    side->left = count;
    // Every line but the last ends in a byte: the count is believed only as far as the
    // lines left could hold it.
    room += static_cast<std::size_t>(
        std::min<long>(count, static_cast<long>(side->content.size() - side->offset) + 1));
  }
  // Room for every line at once, since a growing vector passes through twice its size.
  // Context lines are counted on both sides.
  hunk.lines.reserve(room);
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
