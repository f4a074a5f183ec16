/*
 * Checks that `diff -u` output is read into hunks against the two contents it compares, and that a
 * hunk writes its header back. The constants below hold one pair of contents and their diff. The
 * first test pins what that diff parses to, and the second feeds the same bytes to the incremental
 * reader in pieces and expects the same lines. The others cover output that must be refused, with
 * the place named in the message, lines that differ only in their final newline, and the short
 * forms of a header.
 */
#include "safety/unified.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using safety::DiffLine;
using Kind = safety::DiffLine::Kind;

// Must stay above OUTPUT, which is built from it when the constants are initialised in order.
const std::string FILES = "--- old\n+++ new\n";
// The missing final newline, which NEW has, makes the last line differ though its text is "d" on
// both sides: it is removed, marked and added again.
const std::string OLD = "a\nb\nc\nd";
const std::string NEW = "a\nB\nc\nd\n";
// What `diff -u` writes for OLD and NEW.
const std::string OUTPUT =
    FILES + "@@ -1,4 +1,4 @@\n a\n-b\n+B\n c\n-d\n\\ No newline at end of file\n+d\n";

// Compares addresses, not characters, so a copy with equal text fails. An empty view at the very
// end still counts as inside.
bool points_into(std::string_view text, const std::string& content) {
  return text.data() >= content.data() &&
         text.data() + text.size() <= content.data() + content.size();
}

TEST(Unified, ReadsHunksAsViewsIntoTheContents) {
  const common::Result<safety::Diff> diff = safety::read_unified(OUTPUT, OLD, NEW);
  ASSERT_TRUE(diff) << diff.message();
  ASSERT_EQ(diff->hunks.size(), 1u);
  const safety::Hunk& hunk = diff->hunks[0];
  EXPECT_EQ(hunk.header(), "@@ -1,4 +1,4 @@");
  // The no_newline marker is an entry of its own with empty text and counts on neither side: b and
  // d are removed, B and d added, two each.
  const std::vector<DiffLine> expected = {
      {Kind::context, "a"}, {Kind::removed, "b"},   {Kind::added, "B"}, {Kind::context, "c"},
      {Kind::removed, "d"}, {Kind::no_newline, ""}, {Kind::added, "d"}};
  EXPECT_EQ(hunk.lines, expected);
  EXPECT_EQ(diff->added, 2);
  EXPECT_EQ(diff->removed, 2);
  // Removed and context lines come from the old content, added ones from the new.
  EXPECT_TRUE(points_into(hunk.lines[0].text, OLD));
  EXPECT_TRUE(points_into(hunk.lines[1].text, OLD));
  EXPECT_TRUE(points_into(hunk.lines[2].text, NEW));
}

TEST(Unified, OutputFedInAnyPiecesReadsTheSame) {
  const common::Result<safety::Diff> whole = safety::read_unified(OUTPUT, OLD, NEW);
  ASSERT_TRUE(whole) << whole.message();
  // Runs up to and including the full size, so the first or the second piece is empty at the two
  // ends.
  for (std::size_t cut = 0; cut <= OUTPUT.size(); ++cut) {
    safety::UnifiedReader reader(OLD, NEW);
    reader.feed(std::string_view(OUTPUT).substr(0, cut));
    reader.feed(std::string_view(OUTPUT).substr(cut));
    const common::Result<safety::Diff> pieces = reader.finish();
    ASSERT_TRUE(pieces) << cut << ": " << pieces.message();
    EXPECT_EQ(pieces->hunks[0].lines, whole->hunks[0].lines) << cut;
  }
  // One byte at a time.
  safety::UnifiedReader reader(OLD, NEW);
  // Each view covers a loop variable that is gone after its turn, so the reader has to keep the
  // bytes of an unfinished line itself.
  for (const char byte : OUTPUT) reader.feed(std::string_view(&byte, 1));
  const common::Result<safety::Diff> bytes = reader.finish();
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(bytes->hunks[0].lines, whole->hunks[0].lines);
}

TEST(Unified, OutputThatIsNotAFaithfulDiffIsRefused) {
  const std::string old_content = "a\n", new_content = "b\n";
  const struct {
    const char* name;
    std::string output;
    std::string where;
  } table[] = {
      {"nothing at all", "", "(cut short)"},
      {"file lines only", FILES, "(cut short)"},
      {"no file lines", "@@ -1 +1 @@\n-a\n+b\n", "(line 1)"},
      {"a hunk cut short", FILES + "@@ -1 +1 @@\n-a\n", "(cut short)"},
      {"output that stops inside a line", FILES + "@@ -1 +1 @@\n-a\n+b", "(cut short)"},
      {"more lines than the header counts", FILES + "@@ -1 +1 @@\n-a\n+b\n+c\n", "(line 6)"},
      {"a line of unknown kind", FILES + "@@ -1 +1 @@\n*a\n+b\n", "(line 4)"},
      {"an empty line inside a hunk", FILES + "@@ -1 +1 @@\n-a\n\n+b\n", "(line 5)"},
      {"a marker before any line", FILES + "@@ -1 +1 @@\n\\ x\n-a\n+b\n", "(line 4)"},
      {"a broken header", FILES + "@@ -x +1 @@\n+b\n", "(line 3)"},
      {"a header with text after it", FILES + "@@ -1 +1 @@ f()\n-a\n+b\n", "(line 3)"},
      {"a count too large to hold", FILES + "@@ -1,99999999999999999999 +1 @@\n-a\n", "(line 3)"},
      {"the largest line number", FILES + "@@ -9223372036854775807,0 +1 @@\n+b\n", "(line 3)"},
      {"a line that is not the content's", FILES + "@@ -1 +1 @@\n-z\n+b\n", "(line 4)"},
      {"a context line that is not the content's", FILES + "@@ -1,2 +1,2 @@\n-a\n+b\n y\n",
       "(line 6)"},
      {"a hunk past the end", FILES + "@@ -9999999 +9999999 @@\n-x\n+x\n", "(line 3)"},
      {"hunks out of order", FILES + "@@ -1 +1 @@\n-a\n+b\n@@ -1 +1 @@\n-a\n+b\n", "(line 6)"},
      {"a marker after a line that has its newline",
       FILES + "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n", "(line 5)"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const common::Result<safety::Diff> diff =
        safety::read_unified(c.output, old_content, new_content);
    ASSERT_FALSE(diff);
    EXPECT_EQ(diff.message(), "diff: output not in the unified form " + c.where);
  }
  // The well-formed output is read, so the refusals above are the damage's doing.
  EXPECT_TRUE(safety::read_unified(FILES + "@@ -1 +1 @@\n-a\n+b\n", old_content, new_content));
}

TEST(Unified, ContextLinesMustEndAlikeOnBothSides) {
  // "a" ends the old side without a newline but has one on the new side: not a context line.
  EXPECT_FALSE(safety::read_unified(FILES + "@@ -1 +1,2 @@\n a\n+b\n", "a", "a\nb\n"));
  // The same change in its accepted form: "a" is removed with the marker and added again, which
  // gives one old line and two new ones, as the header counts.
  EXPECT_TRUE(safety::read_unified(
      FILES + "@@ -1 +1,2 @@\n-a\n\\ No newline at end of file\n+a\n+b\n", "a", "a\nb\n"));
}

TEST(Unified, HeadersAsDiffWritesThem) {
  const struct {
    long old_start, old_count, new_start, new_count;
    const char* header;
  } table[] = {
      {1, 1, 1, 1, "@@ -1 +1 @@"},
      {1, 3, 1, 4, "@@ -1,3 +1,4 @@"},
      {0, 0, 1, 2, "@@ -0,0 +1,2 @@"},
      {5, 0, 5, 1, "@@ -5,0 +5 @@"},
  };
  // Only the four numbers are set and the hunk has no lines, so the header comes from the numbers
  // alone. A count of 1 is left out, but 0 is written: 5,0 and 5,1 give "-5,0 +5".
  for (const auto& c : table) {
    safety::Hunk hunk;
    hunk.old_start = c.old_start;
    hunk.old_count = c.old_count;
    hunk.new_start = c.new_start;
    hunk.new_count = c.new_count;
    EXPECT_EQ(hunk.header(), c.header);
  }
}

}  // namespace
