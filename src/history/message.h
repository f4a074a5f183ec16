#pragma once
// What a commit of the history says about the version it records, in words git shows as
// they are: the first line "EVENT PATH", then trailer lines with what the listing needs
// (size, and lines added and removed, or binary, where they cost nothing to know), so a
// listing never reads a blob. The lines a version changed against the one before it need a
// diff: a record leaves them out, and the listing counts them when it first shows them.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace history {

// Why a version was recorded.
enum class Event {
  added,
  before_edit,
  after_edit,
  rolled_back,
  before_restore,
  restored,
  before_rollback,
  kept_failing,  // after an edit whose check failed, kept on the user's word
};

// "added", "before edit", "after edit", "rolled back", "before restore", "restored",
// "before rollback", "kept, fails its check".
std::string_view event_name(Event event);

// The lines a version changed against the version before it.
struct LineFigures {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool binary = false;  // no line counts then
};

// "+ADDED -REMOVED", or "binary", as the "Lines" trailer and the figures kept beside the
// history write them; parse_figures reads them back.
std::string figures_text(const LineFigures& figures);
std::optional<LineFigures> parse_figures(std::string_view text);

// What a version is, besides its content.
struct Summary {
  Event event = Event::added;
  std::string path;  // the tracked file's path as the program knows it
  std::uint64_t size = 0;
  std::uint64_t added = 0;    // lines, against the path's version before (all lines for a first)
  std::uint64_t removed = 0;  // lines, against the path's version before
  bool binary = false;        // no line counts then
  bool counted = true;        // added, removed and binary are known (the "Lines" trailer)
  // The recording user's home folder (the "Home" trailer), so that another machine can tell
  // "~/.vimrc" under another user name for the same file; empty in versions kept before it.
  std::string home = {};
  // The machine a restored version came from (the "From" trailer); empty for this machine.
  std::string from = {};
};

// The commit message for `summary`. A newline or backslash in the path or the home is
// written as "\n" or "\\", so each stays one line. The "Lines" trailer only when `counted`,
// "Home" and "From" only when not empty.
std::string compose_message(const Summary& summary);

// The first line as compose_message writes it for `event` and `path`.
std::string subject_line(Event event, std::string_view path);

// Reads a message back; nothing when it was not written by compose_message (a commit someone
// else added to the branch, or a damaged one).
std::optional<Summary> parse_message(std::string_view message);

// Lines in `content` as a diff counts them: a last line without a newline counts too.
std::uint64_t count_lines(std::string_view content);

// As git decides: a NUL byte among the first 8000 bytes makes content binary.
bool looks_binary(std::string_view content);

// The whole of `text` as a number in `base`; nothing for any other text.
template <class Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

}  // namespace history
