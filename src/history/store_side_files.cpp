// The store's side files, beside the history and never part of it: the line figures counted
// for versions ("stowly-figures"), the summaries of a branch ("stowly-summaries") and the
// record of which file each /tmp backup holds ("stowly-backups").

#include <fcntl.h>
#include <unistd.h>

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

bool oid(std::string_view text, git_oid& id) {
  return text.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, text.data(), text.size()) == 0;
}

// Reads a number in `base` up to the next space, and the space.
template <class T>
std::optional<T> take_number(std::string_view& text, int base) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto value = parse_number<T>(text.substr(0, space), base);
  text.remove_prefix(space + 1);
  return value;
}

// What the record at `record` holds: nothing yet when there is none.
Result<std::vector<BackupEntry>> read_backup_entries(const std::string& record) {
  using R = Result<std::vector<BackupEntry>>;
  if (!common::exists(record)) return std::vector<BackupEntry>();
  auto text = common::read_file(record);
  if (!text) return text.error();
  auto entries = decode_backup_entries(*text);
  if (!entries) return R::failure(record + ": damaged, so it is left as it is");
  return std::move(*entries);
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
  [[maybe_unused]] const ssize_t written = fd ? ::write(fd.get(), line.data(), line.size()) : 0;
}

Status Store::note_backup(const std::string& backup, const std::string& source, std::uint32_t crc32,
                          std::uint64_t size) {
  auto lock = open_for_writing();
  if (!lock) return lock.error();
  const std::string record = path_ + BACKUPS_FILE;
  auto entries = read_backup_entries(record);
  if (!entries) return entries.error();
  std::erase_if(*entries, [&](const BackupEntry& entry) { return entry.backup == backup; });
  entries->push_back(BackupEntry{backup, source, crc32, size});
  // A new file renamed over the old one: a reader sees the one or the other, never half.
  return common::replace_file(record, encode_backup_entries(*entries), 0600);
}

Result<std::string> Store::backup_source(const std::string& backup, std::uint32_t crc32,
                                         std::uint64_t size) {
  if (auto checked = check_folder(path_); !checked) return checked.error();
  const auto entries = read_backup_entries(path_ + BACKUPS_FILE);
  if (!entries) return entries.error();
  for (const BackupEntry& entry : *entries) {
    if (entry.backup == backup && entry.crc32 == crc32 && entry.size == size) return entry.source;
  }
  return Result<std::string>::failure(path_ + ": no record of " + backup, Failure::not_found);
}

std::string encode_backup_entries(const std::vector<BackupEntry>& entries) {
  std::string text;
  for (const BackupEntry& entry : entries) {
    common::append_hex(text, "", entry.crc32, 8);
    text += ' ' + std::to_string(entry.size) + ' ' + std::to_string(entry.backup.size()) + ' ' +
            std::to_string(entry.source.size()) + ' ' + entry.backup + entry.source + '\n';
  }
  return text;
}

std::optional<std::vector<BackupEntry>> decode_backup_entries(std::string_view text) {
  std::vector<BackupEntry> entries;
  while (!text.empty()) {
    const auto crc = take_number<std::uint32_t>(text, 16);
    const auto size = take_number<std::uint64_t>(text, 10);
    const auto backup_length = take_number<std::size_t>(text, 10);
    const auto source_length = take_number<std::size_t>(text, 10);
    if (!crc || !size || !backup_length || !source_length || *backup_length > text.size() ||
        *source_length >= text.size() - *backup_length ||
        text[*backup_length + *source_length] != '\n') {
      return std::nullopt;
    }
    entries.push_back({std::string(text.substr(0, *backup_length)),
                       std::string(text.substr(*backup_length, *source_length)), *crc, *size});
    text.remove_prefix(*backup_length + *source_length + 1);
  }
  return entries;
}

std::optional<Summed> read_summaries(const std::string& store, const std::string& branch) {
  const auto text = common::read_file(store + SUMMARIES_FILE);
  if (!text || text->size() > LARGEST || !text->ends_with('\0')) return std::nullopt;
  std::vector<std::string_view> fields;
  for (std::string_view rest = *text; !rest.empty(); rest.remove_prefix(fields.back().size() + 1)) {
    fields.push_back(rest.substr(0, rest.find('\0')));
  }
  Summed summed;
  if (fields.size() % 4 != 2 || fields[0] != branch || !oid(fields[1], summed.tip)) {
    return std::nullopt;
  }
  for (std::size_t i = 2; i < fields.size(); i += 4) {
    const auto versions = parse_number<std::size_t>(fields[i]);
    const auto time = parse_number<std::int64_t>(fields[i + 1]);
    git_oid newest{};
    if (!versions || !time || !oid(fields[i + 2], newest)) return std::nullopt;
    summed.paths.emplace(fields[i + 3], PathSummary{*versions, *time, git::hex(newest)});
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
