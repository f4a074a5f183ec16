// The store's side files, beside the history and never part of it: the line figures counted
// for versions ("stowly-figures"), the summaries of a branch ("stowly-summaries") and the
// record of which file each /tmp backup holds ("stowly-backups").

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "common/text.h"
#include "history/store.h"

namespace history {

using common::Failure;
using common::Result;
using common::Status;

namespace {

constexpr const char* BACKUPS_FILE = "/stowly-backups";
constexpr const char* FIGURES_FILE = "/stowly-figures";
constexpr const char* SUMMARIES_FILE = "/stowly-summaries";
// Far above what thousands of tracked paths need: a bigger file is not one of ours.
constexpr std::size_t LARGEST = 16u << 20;

// The next NUL-ended field of `text` from `pos`; nothing past the end.
std::optional<std::string_view> field(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\0', pos);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view found = text.substr(pos, end - pos);
  pos = end + 1;
  return found;
}

template <class Number>
bool number(std::optional<std::string_view> text, Number& value) {
  if (!text) return false;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  return error == std::errc() && end == text->data() + text->size();
}

bool oid(std::optional<std::string_view> text, git_oid& id) {
  return text && text->size() == GIT_OID_HEXSZ &&
         git_oid_fromstrn(&id, text->data(), text->size()) == 0;
}

// Reads a number in `base` up to the next space, and the space.
template <class T>
std::optional<T> take_number(std::string_view& text, int base) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + space, value, base);
  if (error != std::errc() || end != text.data() + space) return std::nullopt;
  text.remove_prefix(space + 1);
  return value;
}

}  // namespace

std::unordered_map<std::string, LineFigures> Store::kept_figures() const {
  // Lines "ID +ADDED -REMOVED" or "ID binary". A line cut short by a crash, or otherwise
  // damaged, is passed over.
  std::unordered_map<std::string, LineFigures> figures;
  auto text = common::read_file(path_ + FIGURES_FILE);
  if (!text) return figures;
  std::string_view rest = *text;
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ') continue;
    if (const auto counted = parse_figures(line.substr(GIT_OID_HEXSZ + 1))) {
      figures[std::string(line.substr(0, GIT_OID_HEXSZ))] = *counted;
    }
  }
  return figures;
}

void Store::keep_figures(const std::string& commit, const LineFigures& figures) {
  if (!check_folder(path_)) return;
  const std::string line = commit + " " + figures_text(figures) + "\n";
  const common::UniqueFd fd(
      ::open((path_ + FIGURES_FILE).c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  // One write: a line is added whole, or cut short by a crash and then passed over. A line
  // not written, or cut short by a full disk, costs only counting that version again when it
  // is next shown, and is never read as wrong figures: so it is not reported.
  if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return;
  }
}

Status Store::note_backup(const std::string& backup, const std::string& source, std::uint32_t crc32,
                          std::uint64_t size) {
  auto lock = open_for_writing();
  if (!lock) return lock.error();
  const std::string record = path_ + BACKUPS_FILE;
  std::vector<BackupEntry> entries;
  if (common::exists(record)) {
    auto text = common::read_file(record);
    if (!text) return text.error();
    auto decoded = decode_backup_entries(*text);
    if (!decoded) return Status::failure(record + ": damaged, so it is left as it is");
    entries = std::move(*decoded);
  }
  std::erase_if(entries, [&](const BackupEntry& entry) { return entry.backup == backup; });
  entries.push_back(BackupEntry{backup, source, crc32, size});
  // A new file renamed over the old one: a reader sees the one or the other, never half.
  return common::replace_file(record, encode_backup_entries(entries), 0600);
}

Result<std::string> Store::backup_source(const std::string& backup, std::uint32_t crc32,
                                         std::uint64_t size) {
  using R = Result<std::string>;
  if (auto checked = check_folder(path_); !checked) return checked.error();
  const std::string record = path_ + BACKUPS_FILE;
  if (!common::exists(record)) {
    return R::failure(path_ + ": no record of " + backup, Failure::not_found);
  }
  auto text = common::read_file(record);
  if (!text) return text.error();
  const auto entries = decode_backup_entries(*text);
  if (!entries) return R::failure(record + ": damaged");
  for (const BackupEntry& entry : *entries) {
    if (entry.backup == backup && entry.crc32 == crc32 && entry.size == size) return entry.source;
  }
  return R::failure(path_ + ": no record of " + backup, Failure::not_found);
}

std::string encode_backup_entries(const std::vector<BackupEntry>& entries) {
  std::string text;
  for (const BackupEntry& entry : entries) {
    common::append_hex(text, "", entry.crc32, 8);
    text += ' ' + std::to_string(entry.size) + ' ' + std::to_string(entry.backup.size()) + ' ' +
            std::to_string(entry.source.size()) + ' ';
    text += entry.backup;
    text += entry.source;
    text += '\n';
  }
  return text;
}

std::optional<std::vector<BackupEntry>> decode_backup_entries(std::string_view text) {
  std::vector<BackupEntry> entries;
  while (!text.empty()) {
    BackupEntry entry;
    const auto crc = take_number<std::uint32_t>(text, 16);
    const auto size = take_number<std::uint64_t>(text, 10);
    const auto backup_length = take_number<std::size_t>(text, 10);
    const auto source_length = crc && size && backup_length ? take_number<std::size_t>(text, 10)
                                                            : std::optional<std::size_t>();
    if (!source_length || *backup_length > text.size() ||
        *source_length >= text.size() - *backup_length) {
      return std::nullopt;
    }
    entry.crc32 = *crc;
    entry.size = *size;
    entry.backup = std::string(text.substr(0, *backup_length));
    entry.source = std::string(text.substr(*backup_length, *source_length));
    text.remove_prefix(*backup_length + *source_length);
    if (text.front() != '\n') return std::nullopt;
    text.remove_prefix(1);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<Summed> read_summaries(const std::string& store, const std::string& branch) {
  const common::Result<std::string> text = common::read_file(store + SUMMARIES_FILE);
  if (!text || text->size() > LARGEST) return std::nullopt;
  std::size_t pos = 0;
  Summed summed;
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
  std::string text = branch + '\0' + git::hex(summed.tip) + '\0';
  for (const auto& [name, path] : summed.paths) {
    text += std::to_string(path.versions) + '\0' + std::to_string(path.newest_time) + '\0' +
            path.newest_commit + '\0' + name + '\0';
  }
  (void)common::replace_file(store + SUMMARIES_FILE, text, 0600);
}

}  // namespace history
