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

// What puts content back into `path`: write_back itself, or, for a file the user may read
// but not write, sudo's edit mode with this program's fill step as its editor.
safety::WriteBack write_back_for(const Stowly& stowly, bool through_sudo, Ui& ui) {
  if (!through_sudo) {
    return
        [&ui](const std::string& file, std::uint64_t size, std::optional<mode_t> mode,
              const safety::ContentWriter& write, const std::optional<safety::Journal>& journal) {
          return safety::write_back(
              file, size, mode, write, journal,
              [&ui](const std::string& question) { return ui.confirm(question); });
        };
  }
  const std::string program = safety::own_program(stowly.places().own_program);
  const std::string folder = common::folder_of(stowly.journal_folder());
  return [program, folder, &ui](const std::string& file, std::uint64_t size, std::optional<mode_t>,
                                const safety::ContentWriter& write,
                                const std::optional<safety::Journal>&) -> common::Status {
    // sudo may ask for a password: the terminal is its own meanwhile.
    return ui.with_terminal([&] { return safety::sudo_put(program, file, size, write, folder); });
  };
}

// How a failure of a rollback or a restore begins: through sudo, whose reasons never name
// the file, it is named.
std::string failed(const char* what, const std::string& path, bool through_sudo) {
  return std::string(what) + (through_sudo ? " of " + common::base_name(path) : "") + " failed: ";
}

// After a restore that rewrote config.json: take it back in, as after a rollback.
Reply reload_after_restore(Stowly& stowly, const std::string& path, Reply done) {
  // Restoring our own configuration file changes what we hold in memory: take it back in,
  // or the next save would undo the restore.
  if (common::same_file(path, stowly.paths().config_file)) {
    if (const common::Status reloaded = stowly.reload_config(); !reloaded) {
      return {reloaded.message()};
    }
  }
  return done;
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

// `done`, and that what was written is not in the history when keeping it failed. The file is
// right and nothing is lost (it came from the backup or the history), but a history that
// fails this record fails the next ones too, so the user is told. The history keeps no file
// that large at all, which is no news after keeping what was there first.
std::string said_with_history(std::string done, const common::Status& kept) {
  if (kept || kept.kind() == common::Failure::beyond_limit) return done;
  std::string_view cause = kept.message();
  if (cause.starts_with(history::NOT_RECORDED)) cause.remove_prefix(history::NOT_RECORDED.size());
  return done + " (not kept in history: " + std::string(cause) + ")";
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
  if (!backup) {
    if (backup.kind() == common::Failure::not_found) return {backup.message()};
    return {failed("rollback", path, through_sudo) + backup.message()};
  }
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
  // A link the write will refuse is refused before anything behind it is read and kept.
  if (const common::Status links = common::check_links(path); !links) {
    return {failed("rollback", path, through_sudo) + links.message()};
  }
  const safety::Progress progress = ui.progress(common::base_name(path));
  // What the file holds now may be found nowhere else (written by another program since it
  // was opened).
  const auto kept_first = [&] {
    return keep_first(stowly, ui, path, history::Event::before_rollback, "roll back", progress);
  };
  const common::Status restored = safety::rollback(
      path, stowly.places().backup_folder, progress, stowly.backup_sources(),
      stowly.journal_folder(), kept_first, write_back_for(stowly, through_sudo, ui));
  if (!restored) {
    switch (restored.kind()) {
      case common::Failure::not_found:
        return {restored.message()};
      case common::Failure::cancelled:
        return {std::string(ROLLBACK_CANCELLED)};
      default:
        return {failed("rollback", path, through_sudo) + restored.message()};
    }
  }
  // The restored content is a version of its own.
  const common::Status kept = keep_version(stowly, ui, path, history::Event::rolled_back);
  return reload_after_restore(
      stowly, path, {said_with_history("rolled back " + common::base_name(path) + "!", kept)});
}

Reply ask_and_restore(Stowly& stowly, const std::string& path, const history::Version& version,
                      Ui& ui) {
  const std::string when = dialogs::version_time(version);
  const std::string elsewhere = another_machine(stowly, version) ? " from " + version.host : "";
  if (!ui.confirm("restore " + common::base_name(path) + " to " + when + elsewhere + "?",
                  !elsewhere.empty())) {
    return {std::string(RESTORE_CANCELLED)};
  }
  return restore_version(stowly, path, version, ui);
}

Reply restore_version(Stowly& stowly, const std::string& path, const history::Version& version,
                      Ui& ui) {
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
  const common::Status written = write_back_for(stowly, through_sudo, ui)(
      path, bytes.size(), std::nullopt,
      [&](const safety::ContentSink& put) { return put(bytes.data(), bytes.size()); },
      safety::Journal{stowly.journal_folder(), safety::ContentSource{{}, 0, 0, version.commit}});
  if (!written) return failure(written.message());
  const bool elsewhere = another_machine(stowly, version);
  const common::Status kept = keep_version(stowly, ui, path, history::Event::restored, {},
                                           elsewhere ? version.host : std::string());
  return reload_after_restore(
      stowly, path,
      {said_with_history("restored " + common::base_name(path) + " to " +
                             dialogs::version_time(version) +
                             (elsewhere ? " from " + version.host : std::string()) + "!",
                         kept)});
}

}  // namespace app
