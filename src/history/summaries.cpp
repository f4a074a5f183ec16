/*
 * Turns a branch's per-path sums into NUL-ended text and back, so that `Store::summary` need only
 * walk the commits since the kept tip. Reading moves one position through the text and gives up on
 * the whole file at the first missing or malformed field, after which the caller walks the branch
 * instead. The reader and the writer must agree on the order of fields.
 */
#include "history/summaries.h"

#include <charconv>
#include <string_view>

#include "common/files.h"
#include "history/git.h"

namespace history {

namespace {

constexpr const char* SUMMARIES_FILE = "/stowly-summaries";
// Far above what thousands of tracked paths need: a bigger file is not one of ours.
constexpr std::size_t LARGEST = 16u << 20;

// The next NUL-ended field of `text` from `pos`; nothing past the end.
std::optional<std::string_view> field(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\0', pos);
  // A last field without its NUL, as in a file cut short, counts as missing.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view found = text.substr(pos, end - pos);
  pos = end + 1;
  return found;
}

template <class Number>
bool number(std::optional<std::string_view> text, Number& value) {
  if (!text) return false;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole field must be the number: "12x" parses as 12 but stops one character early, so it is
  // refused.
  return error == std::errc() && end == text->data() + text->size();
}

bool oid(std::optional<std::string_view> text, git_oid& id) {
  return text && text->size() == GIT_OID_HEXSZ &&
         git_oid_fromstrn(&id, text->data(), text->size()) == 0;
}

}  // namespace

std::optional<Summed> read_summaries(const std::string& store, const std::string& branch) {
  const common::Result<std::string> text = common::read_file(store + SUMMARIES_FILE);
  if (!text || text->size() > LARGEST) return std::nullopt;
  std::size_t pos = 0;
  Summed summed;
  // `||` runs left to right, so the branch is taken before the tip; sums of another branch are
  // refused.
  if (field(*text, pos) != branch || !oid(field(*text, pos), summed.tip)) return std::nullopt;
  while (pos < text->size()) {
    PathSummary path;
    git_oid newest{};
    if (!number(field(*text, pos), path.versions) || !number(field(*text, pos), path.newest_time) ||
        !oid(field(*text, pos), newest)) {
      return std::nullopt;
    }
    const std::optional<std::string_view> name = field(*text, pos);
    if (!name) return std::nullopt;
    path.newest_commit = git::hex(newest);
    summed.paths.emplace(*name, std::move(path));
  }
  return summed;
}

void keep_summaries(const std::string& store, const std::string& branch, const Summed& summed) {
  // '\0' is added as a char, since the literal "\0" would add nothing.
  std::string text = branch + '\0' + git::hex(summed.tip) + '\0';
  for (const auto& [name, path] : summed.paths) {
    text += std::to_string(path.versions) + '\0' + std::to_string(path.newest_time) + '\0' +
            path.newest_commit + '\0' + name + '\0';
  }
  (void)common::replace_file(store + SUMMARIES_FILE, text, 0600);
}

}  // namespace history
