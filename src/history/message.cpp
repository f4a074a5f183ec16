#include "history/message.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

namespace history {

namespace {

constexpr std::array<std::pair<Event, std::string_view>, 8> EVENT_NAMES{{
    {Event::added, "added"},
    {Event::before_edit, "before edit"},
    {Event::after_edit, "after edit"},
    {Event::rolled_back, "rolled back"},
    {Event::before_restore, "before restore"},
    {Event::restored, "restored"},
    {Event::before_rollback, "before rollback"},
    {Event::kept_failing, "kept, fails its check"},
}};

constexpr std::string_view SIZE_KEY = "Size: ";
constexpr std::string_view LINES_KEY = "Lines: ";
constexpr std::string_view HOME_KEY = "Home: ";
constexpr std::string_view FROM_KEY = "From: ";
constexpr std::string_view BINARY_VALUE = "binary";

std::string escape_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '\\' || c == '\n') out += '\\';
    out += c == '\n' ? 'n' : c;
  }
  return out;
}

std::optional<std::string> unescape_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string figures_text(const LineFigures& figures) {
  if (figures.binary) return std::string(BINARY_VALUE);
  return '+' + std::to_string(figures.added) + " -" + std::to_string(figures.removed);
}

std::optional<LineFigures> parse_figures(std::string_view text) {
  if (text == BINARY_VALUE) return LineFigures{0, 0, true};
  const std::size_t minus = text.find(" -");
  if (text.empty() || text[0] != '+' || minus == std::string_view::npos) return std::nullopt;
  const auto added = parse_number(text.substr(1, minus - 1));
  const auto removed = parse_number(text.substr(minus + 2));
  if (!added || !removed) return std::nullopt;
  return LineFigures{*added, *removed, false};
}

std::string_view event_name(Event event) {
  for (const auto& [value, name] : EVENT_NAMES) {
    if (value == event) return name;
  }
  return "added";
}

std::string subject_line(Event event, std::string_view path) {
  std::string line(event_name(event));
  line += ' ';
  line += escape_path(path);
  return line;
}

std::string compose_message(const Summary& summary) {
  std::string message = subject_line(summary.event, summary.path);
  message += "\n\n";
  message += SIZE_KEY;
  message += std::to_string(summary.size);
  message += '\n';
  if (summary.counted) {
    message += LINES_KEY;
    message += figures_text({summary.added, summary.removed, summary.binary});
    message += '\n';
  }
  const auto trailer = [&message](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    message += key;
    message += escape_path(value);
    message += '\n';
  };
  trailer(HOME_KEY, summary.home);
  trailer(FROM_KEY, summary.from);
  return message;
}

std::optional<Summary> parse_message(std::string_view message) {
  const std::size_t end_of_subject = message.find('\n');
  if (end_of_subject == std::string_view::npos) return std::nullopt;
  const std::string_view subject = message.substr(0, end_of_subject);

  Summary summary;
  // "before edit" and "before restore" share a word, so the whole name and its space decide.
  const auto named = std::find_if(EVENT_NAMES.begin(), EVENT_NAMES.end(), [&](const auto& entry) {
    return subject.size() > entry.second.size() && subject.starts_with(entry.second) &&
           subject[entry.second.size()] == ' ';
  });
  if (named == EVENT_NAMES.end()) return std::nullopt;
  summary.event = named->first;
  auto path = unescape_path(subject.substr(named->second.size() + 1));
  if (!path || path->empty()) return std::nullopt;
  summary.path = std::move(*path);

  bool size_found = false;
  bool lines_found = false;
  std::string_view rest = message.substr(end_of_subject + 1);
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with(SIZE_KEY)) {
      const auto size = parse_number(line.substr(SIZE_KEY.size()));
      if (!size) return std::nullopt;
      summary.size = *size;
      size_found = true;
    } else if (line.starts_with(LINES_KEY)) {
      const auto figures = parse_figures(line.substr(LINES_KEY.size()));
      if (!figures) return std::nullopt;
      summary.added = figures->added;
      summary.removed = figures->removed;
      summary.binary = figures->binary;
      lines_found = true;
    }
    for (const auto& [key, field] :
         {std::pair{HOME_KEY, &summary.home}, {FROM_KEY, &summary.from}}) {
      if (!line.starts_with(key)) continue;
      auto value = unescape_path(line.substr(key.size()));
      if (!value) return std::nullopt;
      *field = std::move(*value);
    }
  }
  if (!size_found) return std::nullopt;
  summary.counted = lines_found;
  return summary;
}

std::uint64_t count_lines(std::string_view content) {
  const auto newlines =
      static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  return newlines + (!content.empty() && content.back() != '\n' ? 1 : 0);
}

bool looks_binary(std::string_view content) {
  const std::size_t head = std::min<std::size_t>(content.size(), 8000);
  return std::memchr(content.data(), '\0', head) != nullptr;
}

}  // namespace history
