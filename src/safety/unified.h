#pragma once
// The changes between two contents as `diff -u` writes them, read back as plain data: hunks
// whose lines are views into the two contents, checked against them line by line.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace safety {

struct DiffLine {
  enum class Kind { context, removed, added, no_newline };
  Kind kind = Kind::context;
  // The line without its "\n"; a "\r" of a CRLF line stays. Empty for no_newline, the marker
  // that follows the last line of a side that ends without a newline. A view into the
  // contents its Diff keeps: a copy of the text costs a large diff its memory twice.
  std::string_view text;

  bool operator==(const DiffLine&) const = default;
};

struct Hunk {
  // As `diff -u` prints them: an empty range starts at the line before it.
  long old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::vector<DiffLine> lines;

  // "@@ -a,b +c,d @@" byte for byte as `diff -u` writes it: ",b" is left out for a count of 1.
  std::string header() const;
};

struct Diff {
  std::vector<Hunk> hunks;
  long added = 0;
  long removed = 0;
  // The two contents the lines' texts point into, shared so that a copy of the Diff stays
  // whole; a Hunk taken out of every Diff holding them has dangling texts. Left empty by
  // the reader, whose caller owns the contents.
  std::shared_ptr<const std::string> old_content, new_content;
};

// Reads unified output piece by piece as it arrives. Every line is checked against the
// content it claims to come from, and every hunk against the counts in its header, so output
// that is not a faithful diff of these two contents is refused rather than shown. The
// contents must outlive the reader and the Diff it gives.
class UnifiedReader {
 public:
  UnifiedReader(std::string_view old_content, std::string_view new_content)
      : sides_{{old_content}, {new_content}} {}

  void feed(std::string_view data);

  // The hunks, once the output has ended where a hunk may end; otherwise the failure
  // "diff: output not in the unified form" and where: "(line N)" or "(cut short)".
  common::Result<Diff> finish();

 private:
  // One side's content, read line by line from the start, never backwards.
  struct Side {
    std::string_view content;
    std::size_t offset = 0;
    long number = 0;  // of the line last read
    long left = 0;    // of the current hunk's lines on this side
    // The next line, without its "\n", and whether it has one; false past the last.
    bool next(std::string_view& line, bool& has_newline);
  };

  void line(std::string_view text);
  bool body_line(std::string_view text);
  bool start_hunk(std::string_view text);

  Side sides_[2];  // old, new
  Diff diff_;
  std::string partial_;
  long lines_read_ = 0;
  int file_headers_ = 0;
  bool marker_due_ = false;
  bool failed_ = false;
};

// All of `output` read at once.
common::Result<Diff> read_unified(std::string_view output, std::string_view old_content,
                                  std::string_view new_content);

}  // namespace safety
