#include "app/rollback.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/history_flow.h"
#include "common/files.h"
#include "common/paths.h"
#include "dialogs/history_screen.h"
#include "safety/backup.h"
#include "safety/sudo.h"
#include "safety/write_back.h"

namespace app {

namespace {

// Puts `size` bytes that `write` gives back into `path`: through write_back, journaled, or, for
// a file the user may read but not write, through sudo's edit mode with this program's fill
// step as its editor.
common::Status put_back(const Stowly& stowly, Ui& ui, const std::string& path, bool through_sudo,
                        std::uint64_t size, std::optional<mode_t> mode,
                        const safety::ContentWriter& write,
                        std::optional<safety::Journal> journal) {
  if (!through_sudo) {
    if (journal) journal->folder = stowly.journal_folder();
    return safety::write_back(path, size, mode, write, journal,
                              [&ui](const std::string& question) { return ui.confirm(question); });
  }
  const std::string program = safety::own_program(stowly.places().own_program);
  const std::string folder = common::folder_of(stowly.journal_folder());
  // sudo may ask for a password: the terminal is its own meanwhile.
  return ui.with_terminal([&] { return safety::sudo_put(program, path, size, write, folder); });
}

// How a failure of a rollback or a restore begins: through sudo, whose reasons never name
// the file, it is named.
std::string failed(const char* what, const std::string& path, bool through_sudo) {
  return std::string(what) + (through_sudo ? " of " + common::base_name(path) : "") + " failed: ";
}

// What a failed rollback says: no backup as it is, a stop as the cancel, anything else as a
// failure.
Reply rollback_failed(const common::Status& why, const std::string& path, bool through_sudo) {
  if (why.kind() == common::Failure::not_found) return {why.message()};
  if (why.kind() == common::Failure::cancelled) return {std::string(ROLLBACK_CANCELLED)};
  return {failed("rollback", path, through_sudo) + why.message()};
}

// Keeps what the file holds now before it is replaced, whatever the backups setting. The
// history keeps no file that large at all: the user decides whether to `doing` (roll back,
// restore) without it, which is how it was before the history existed.
common::Status keep_first(Stowly& stowly, Ui& ui, const std::string& path, history::Event event,
                          const std::string& doing, const safety::Progress& progress = {}) {
  const common::Status kept = keep_version(stowly, ui, path, event, progress);
  if (kept) return {};
  if (kept.kind() == common::Failure::beyond_limit) {
    if (ui.confirm(common::base_name(path) +
                   "'s content now cannot be kept (over 64 MiB): " + doing + " anyway?")) {
      return {};
    }
    return common::Status::failure(doing + " cancelled", common::Failure::cancelled);
  }
  if (kept.kind() == common::Failure::cancelled) return kept;
  return common::Status::failure("the content now could not be kept first: " + kept.message());
}

// Once `path` is written: what it holds now is a version of its own, and config.json, when that
// was written, is taken back in. Says `done`, and that what was written is not in the history
// when keeping it failed.
Reply written(Stowly& stowly, Ui& ui, const std::string& path, history::Event event,
              const std::string& done, const std::string& from = {}) {
  const common::Status kept = keep_version(stowly, ui, path, event, {}, from);
  // Our own configuration file changed under what we hold in memory: take it back in, or the
  // next save would undo the write.
  if (common::same_file(path, stowly.paths().config_file)) {
    if (const common::Status reloaded = stowly.reload_config(); !reloaded) {
      return {reloaded.message()};
    }
  }
  // The file is right and nothing is lost (it came from the backup or the history), but a
  // history that fails this record fails the next ones too, so the user is told. The history
  // keeps no file that large at all, which is no news after keeping what was there first.
  if (kept || kept.kind() == common::Failure::beyond_limit) return {done};
  std::string_view cause = kept.message();
  if (cause.starts_with(history::NOT_RECORDED)) cause.remove_prefix(history::NOT_RECORDED.size());
  return {done + " (not kept in history: " + std::string(cause) + ")"};
}

}  // namespace

Reply roll_back_selected(Stowly& stowly, Ui& ui) {
  const common::Result<std::string> path = stowly.selected_file();
  if (!path) return {path.message()};
  if (safety::access_of(*path) == safety::Access::root_only) return {safety::keeps_no_copy(*path)};
  return ask_and_roll_back(stowly, *path, ui);
}

Reply ask_and_roll_back(Stowly& stowly, const std::string& path, Ui& ui) {
  // What can be known without reading the backup through is said before the question, which
  // comes only when a yes can succeed.
  const bool through_sudo = safety::access_of(path) == safety::Access::through_sudo;
  const common::Result<safety::OpenBackup> backup =
      safety::open_backup(path, stowly.places().backup_folder, stowly.backup_sources());
  if (!backup) return rollback_failed(backup.error(), path, through_sudo);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return {failed("rollback", path, through_sudo) + path + ": not a regular file"};
  }
  if (!ui.confirm("rollback " + common::base_name(path) + "?")) {
    return {std::string(ROLLBACK_CANCELLED)};
  }
  return rollback(stowly, path, ui);
}

Reply rollback(Stowly& stowly, const std::string& path, Ui& ui) {
  const bool through_sudo = safety::access_of(path) == safety::Access::through_sudo;
  const auto failure = [&](const common::Status& why) {
    return rollback_failed(why, path, through_sudo);
  };
  // A link the write will refuse is refused before anything behind it is read and kept.
  if (const common::Status links = common::check_links(path); !links) return failure(links);
  const safety::Progress progress = ui.progress(common::base_name(path));
  const common::Result<safety::CheckedBackup> backup =
      safety::check_backup(path, stowly.places().backup_folder, progress, stowly.backup_sources());
  if (!backup) return failure(backup.error());
  // What the file holds now may be found nowhere else (written by another program since it
  // was opened).
  if (const common::Status kept =
          keep_first(stowly, ui, path, history::Event::before_rollback, "roll back", progress);
      !kept) {
    return failure(kept);
  }
  if (const common::Status put = put_back(stowly, ui, path, through_sudo, backup->content.size,
                                          backup->mode, backup->content.write, backup->journal);
      !put) {
    return failure(put);
  }
  return written(stowly, ui, path, history::Event::rolled_back,
                 "rolled back " + common::base_name(path) + "!");
}

Reply ask_and_restore(Stowly& stowly, const std::string& path, const history::Version& version,
                      Ui& ui) {
  const std::string when = dialogs::version_time(version);
  const std::string elsewhere = another_machine(stowly, version) ? " from " + version.host : "";
  if (!ui.confirm("restore " + common::base_name(path) + " to " + when + elsewhere + "?",
                  !elsewhere.empty())) {
    return {std::string(RESTORE_CANCELLED)};
  }
  const bool through_sudo = safety::access_of(path) == safety::Access::through_sudo;
  const auto failure = [&](const std::string& cause) -> Reply {
    return {failed("restore", path, through_sudo) + cause};
  };
  // Read whole and checked by the store before the file is touched.
  common::Result<std::string> content =
      stowly.history().read(version.commit, recorded_at(version, path));
  if (!content) return failure(content.message());
  if (const common::Status links = common::check_links(path); !links) {
    return failure(links.message());
  }
  // What is there now is kept first, so this restore can be undone from the same screen;
  // asking the history for a version asks for that, whatever the backups setting.
  if (const common::Status kept =
          keep_first(stowly, ui, path, history::Event::before_restore, "restore");
      !kept) {
    if (kept.kind() == common::Failure::cancelled) return {std::string(RESTORE_CANCELLED)};
    return failure(kept.message());
  }
  const std::string& bytes = *content;
  if (const common::Status put = put_back(
          stowly, ui, path, through_sudo, bytes.size(), std::nullopt,
          [&](const safety::ContentSink& sink) { return sink(bytes.data(), bytes.size()); },
          safety::Journal{{}, safety::ContentSource{{}, 0, 0, version.commit}});
      !put) {
    return failure(put.message());
  }
  return written(stowly, ui, path, history::Event::restored,
                 "restored " + common::base_name(path) + " to " + when + elsewhere + "!",
                 elsewhere.empty() ? std::string() : version.host);
}

}  // namespace app
