/*
 * Turns a Summary into the text of a commit message and back. compose_message() writes the event
 * name and escaped path as the subject, a blank line, then one trailer a line; parse_message()
 * undoes this with unescape_path() and parse_figures(), and gives nothing when a part it knows is
 * malformed. Both directions share the event names and keys, so changing one of these strings
 * affects how messages already stored are read.
 */
#include "history/message.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace history {

namespace {

// In the order of Event.
constexpr std::string_view EVENT_NAMES[] = {"added",           "before edit",          "after edit",
                                            "rolled back",     "before restore",       "restored",
                                            "before rollback", "kept, fails its check"};

constexpr std::string_view SIZE_KEY = "Size: ";
constexpr std::string_view LINES_KEY = "Lines: ";
constexpr std::string_view HOME_KEY = "Home: ";
constexpr std::string_view FROM_KEY = "From: ";

// Doubling the backslash keeps a path holding a real backslash and an "n" apart from one holding a
// newline. With no raw newline left, a path cannot break off its line and start a trailer.
std::string escape_path(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == '\\' || c == '\n') out += '\\';
    out += c == '\n' ? 'n' : c;
  }
  return out;
}

std::optional<std::string> unescape_path(std::string_view text) {
  std::string out;
  // The inner ++i steps onto the escaped character. A backslash at the very end, or before
  // anything but a backslash or "n", is refused, as escape_path never writes one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (++i < text.size() && (text[i] == '\\' || text[i] == 'n')) {
      out += text[i] == 'n' ? '\n' : '\\';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string figures_text(const LineFigures& figures) {
  if (figures.binary) return "binary";
  return '+' + std::to_string(figures.added) + " -" + std::to_string(figures.removed);
}

std::optional<LineFigures> parse_figures(std::string_view text) {
  if (text == "binary") return LineFigures{0, 0, true};
  const std::size_t minus = text.find(" -");
  if (!text.starts_with('+') || minus == std::string_view::npos) return std::nullopt;
  // For "+12 -3", minus is 3, so the pieces are "12" and "3". The leading "+" checked above puts
  // minus at 1 or more, so minus - 1 cannot wrap round.
  const auto added = parse_number<std::uint64_t>(text.substr(1, minus - 1));
  const auto removed = parse_number<std::uint64_t>(text.substr(minus + 2));
  if (!added || !removed) return std::nullopt;
  return LineFigures{*added, *removed, false};
}

std::string_view event_name(Event event) {
  return EVENT_NAMES[static_cast<std::size_t>(event)];
}

std::string subject_line(Event event, std::string_view path) {
  return std::string(event_name(event)) + ' ' + escape_path(path);
}

std::string compose_message(const Summary& summary) {
  std::string message = subject_line(summary.event, summary.path) + "\n\n" + std::string(SIZE_KEY) +
                        std::to_string(summary.size) + '\n';
  if (summary.counted) {
    message += std::string(LINES_KEY) +
               figures_text({summary.added, summary.removed, summary.binary}) + '\n';
  }
  for (const auto& [key, value] : {std::pair{HOME_KEY, &summary.home}, {FROM_KEY, &summary.from}}) {
    if (!value->empty()) message += std::string(key) + escape_path(*value) + '\n';
  }
  return message;
}

std::optional<Summary> parse_message(std::string_view message) {
  const std::string_view subject = message.substr(0, message.find('\n'));
  // No newline at all means no trailers, and so no size. Past this test, subject.size() + 1 is a
  // valid start for the rest.
  if (subject.size() == message.size()) return std::nullopt;
  // "before edit" and "before restore" share a word, so the whole name and its space decide.
  const auto named = std::find_if(std::begin(EVENT_NAMES), std::end(EVENT_NAMES), [&](auto name) {
    return subject.starts_with(name) && subject.substr(name.size()).starts_with(' ');
  });
  if (named == std::end(EVENT_NAMES)) return std::nullopt;
  Summary summary;
  summary.event = static_cast<Event>(named - std::begin(EVENT_NAMES));
  // For "before edit /etc/fstab" the name takes 11 characters and its space one, so the path
  // starts at 12.
  auto path = unescape_path(subject.substr(named->size() + 1));
  if (!path || path->empty()) return std::nullopt;
  summary.path = std::move(*path);

  std::optional<std::uint64_t> size;
  std::optional<LineFigures> lines;
  for (std::string_view rest = message.substr(subject.size() + 1); !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // A last line without a newline has nothing after it to skip; the minimum keeps the prefix
    // within rest.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // The assignment sits inside the test, so a malformed number rejects the whole message. Of
    // repeated lines the last counts, and lines with unknown keys, like the blank one, are passed
    // over.
    if (line.starts_with(SIZE_KEY) &&
        !(size = parse_number<std::uint64_t>(line.substr(SIZE_KEY.size())))) {
      return std::nullopt;
    }
    if (line.starts_with(LINES_KEY) && !(lines = parse_figures(line.substr(LINES_KEY.size())))) {
      return std::nullopt;
    }
    for (const auto& [key, field] :
         {std::pair{HOME_KEY, &summary.home}, {FROM_KEY, &summary.from}}) {
      if (!line.starts_with(key)) continue;
      auto value = unescape_path(line.substr(key.size()));
      if (!value) return std::nullopt;
      *field = std::move(*value);
    }
  }
  // Only the size is required; without a "Lines" trailer the figures stay 0 and counted tells that
  // they are unknown.
  if (!size) return std::nullopt;
  summary.size = *size;
  summary.counted = lines.has_value();
  if (lines) {
    summary.added = lines->added;
    summary.removed = lines->removed;
    summary.binary = lines->binary;
  }
  return summary;
}

std::uint64_t count_lines(std::string_view content) {
  const auto newlines =
      static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  // "a\nb" has one newline and an open last line, so 2; "a\n" gives 1 and empty content 0.
  return newlines + (!content.empty() && content.back() != '\n' ? 1 : 0);
}

bool looks_binary(std::string_view content) {
  return std::memchr(content.data(), '\0', std::min<std::size_t>(content.size(), 8000)) != nullptr;
}

}  // namespace history
