#include "app/history_flow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "app/rollback.h"
#include "common/files.h"
#include "common/paths.h"
#include "dialogs/diff_screen.h"
#include "dialogs/history_screen.h"
#include "history/hosts.h"
#include "safety/backup.h"
#include "safety/diff.h"
#include "safety/sudo.h"
#include "view/description.h"

namespace app {

namespace {

// Why a diff of the file `name` shows no screen: stopped by the user, a content beyond what
// a diff reads (safety::MAX_COMPARED), or a failure to read or compare.
std::string diff_refused(const common::Error& error, const std::string& name) {
  if (error.kind == common::Failure::cancelled) return "diff cancelled";
  if (error.kind == common::Failure::beyond_limit) {
    return "diff failed: " + name + " is too large to show (over 64 MiB)";
  }
  return "diff failed: " + error.message;
}

// Compares two contents of the file `name` for a diff screen; fails with what to say when
// there is no screen to show.
common::Result<safety::Comparison> compared_to_show(std::string before, std::string after,
                                                    const safety::Progress& progress,
                                                    const std::string& name) {
  using Outcome = safety::Comparison::Outcome;
  using R = common::Result<safety::Comparison>;
  R compared = safety::diff_contents(std::move(before), std::move(after), progress);
  if (!compared) return R::failure(diff_refused(compared.error(), name));
  if (compared->outcome == Outcome::binary) return R::failure("binary files differ");
  if (compared->outcome == Outcome::too_different) {
    return R::failure("the files differ too much to show");
  }
  return compared;
}

std::string unreadable_history(const std::string& cause) {
  return "history unreadable: " + cause;
}

// Counts the lines `version` of `path` changed, for the history screen, and keeps them.
std::optional<history::LineFigures> count_lines(Stowly& stowly, const std::string& path,
                                                const history::Version& version, Ui& ui) {
  common::Result<history::Change> change =
      stowly.history().read_change(version.commit, recorded_at(version, path));
  if (!change) return std::nullopt;
  // The diff screens' own engine, so the figures agree with what a diff shows.
  common::Result<safety::Comparison> compared = safety::diff_contents(
      std::move(change->before), std::move(change->after), ui.progress(common::base_name(path)));
  if (!compared || compared->outcome == safety::Comparison::Outcome::too_different) {
    return std::nullopt;
  }
  // Equal or binary contents have no hunks, and so no lines counted.
  const history::LineFigures figures{static_cast<std::uint64_t>(compared->diff.added),
                                     static_cast<std::uint64_t>(compared->diff.removed),
                                     compared->outcome == safety::Comparison::Outcome::binary};
  stowly.history().keep_figures(version.commit, figures);
  return figures;
}

// The diff `action` asks for on the version selected on `screen` of the file `path`, or why
// there is none.
common::Result<dialogs::DiffScreen> history_diff(Stowly& stowly, Ui& ui, const std::string& path,
                                                 const dialogs::HistoryScreen& screen,
                                                 dialogs::HistoryScreen::Action action) {
  using Failed = common::Result<dialogs::DiffScreen>;
  const std::string name = common::base_name(path);
  const bool across_hosts = screen.across_hosts();
  const auto shown = [&](std::string before, const std::string& from, std::string after,
                         const std::string& to) -> Failed {
    common::Result<safety::Comparison> compared =
        compared_to_show(std::move(before), std::move(after), ui.progress(name), name);
    if (!compared) return Failed::failure(compared.message());
    return dialogs::DiffScreen(path, from, to, compared->diff, "restore");
  };
  const history::Version& chosen = screen.selected_version();
  common::Result<std::string> content =
      stowly.history().read(chosen.commit, recorded_at(chosen, path));
  if (!content) return Failed::failure(unreadable_history(content.message()));
  const std::string label = dialogs::version_label(chosen, across_hosts);
  if (action == dialogs::HistoryScreen::Action::diff_with_now) {
    common::Result<std::string> now = safety::read_compared_file(path);
    if (!now) return Failed::failure(diff_refused(now.error(), name));
    return shown(std::move(*content), label, std::move(*now),
                 across_hosts ? "now on " + history::host_of(stowly.history().branch()) : "now");
  }
  // The first version has nothing before it: all its lines are added.
  const history::Version* previous = screen.previous_version();
  if (!previous) return shown({}, "nothing", std::move(*content), label);
  common::Result<std::string> older =
      stowly.history().read(previous->commit, recorded_at(*previous, path));
  if (!older) return Failed::failure(unreadable_history(older.message()));
  return shown(std::move(*older), dialogs::version_label(*previous, across_hosts),
               std::move(*content), label);
}

}  // namespace

std::string no_history_of(const std::string& path, const std::string& cause) {
  std::string said = "no history of " + common::base_name(path);
  if (!cause.empty()) said += ": " + cause;
  return said;
}

bool another_machine(Stowly& stowly, const history::Version& version) {
  return !version.host.empty() && version.host != history::host_of(stowly.history().branch());
}

const std::string& recorded_at(const history::Version& version, const std::string& file) {
  return version.path.empty() ? file : version.path;
}

common::Status keep_version(Stowly& stowly, Ui& ui, const std::string& path, history::Event event,
                            const safety::Progress& progress, const std::string& from) {
  const common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return {};
    return common::Status::failure(common::os_error(path, errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return common::Status::failure(common::os_error(path, errno));
  if (!S_ISREG(info.st_mode)) return common::Status::failure(path + ": not a regular file");
  // A wait for a lock file of git's is shown, and may be stopped, like any other.
  const safety::Progress shown = progress ? progress : ui.progress(common::base_name(path));
  for (;;) {
    common::Result<history::Outcome> kept =
        stowly.history().record_from(path, file.get(), event, std::nullopt, shown, from);
    if (kept) return {};
    // A lock file another program may still hold goes only on the user's word.
    const auto lock = stowly.history().lock_in_the_way();
    if (!lock || kept.kind() != common::Failure::failed ||
        !kept.message().starts_with(history::NOT_RECORDED) ||
        !ui.confirm(lock->said + "; a git that still runs may hold it: remove it?", true)) {
      return kept.error();
    }
    if (const common::Status removed = stowly.history().remove_lock(lock->name); !removed) {
      return removed;
    }
    if (::lseek(file.get(), 0, SEEK_SET) != 0) {
      return common::Status::failure(common::os_error(path, errno));
    }
  }
}

common::Status record_version(Stowly& stowly, Ui& ui, const std::string& path, history::Event event,
                              const safety::Progress& progress) {
  if (!safety::backups_enabled(stowly.saved().settings)) return {};
  return keep_version(stowly, ui, path, event, progress);
}

Reply diff_selected(Stowly& stowly, Ui& ui) {
  const common::Result<std::string> path = stowly.selected_file();
  if (!path) return {path.message()};
  if (safety::access_of(*path) == safety::Access::root_only) return {safety::keeps_no_copy(*path)};
  const auto refused = [&](const common::Error& error) -> Reply {
    return {diff_refused(error, common::base_name(*path))};
  };
  common::Result<safety::OpenBackup> backup =
      safety::open_backup(*path, stowly.places().backup_folder, stowly.backup_sources());
  if (!backup) {
    if (backup.kind() == common::Failure::not_found) return {backup.message()};
    return refused(backup.error());
  }
  // Its `r` rolls back: a link another user planted is refused here already.
  if (const common::Status links = common::check_links(*path); !links) {
    return refused(links.error());
  }
  const safety::Progress progress = ui.progress(common::base_name(*path));
  common::Result<safety::BackupContent> before =
      safety::read_backup(*backup, safety::MAX_COMPARED, progress);
  if (!before) return refused(before.error());
  // A file gone since its backup reads as empty: all of the backup is removed.
  common::Result<std::string> now = safety::read_compared_file(*path);
  if (!now) return refused(now.error());
  common::Result<safety::Comparison> compared = compared_to_show(
      std::move(before->content), std::move(*now), progress, common::base_name(*path));
  if (!compared) return {compared.message()};
  if (compared->outcome == safety::Comparison::Outcome::equal) {
    return {"no changes since the backup"};
  }
  const std::string written =
      before->written ? view::format_time(static_cast<std::time_t>(*before->written)) : "unknown";
  dialogs::DiffScreen screen(*path, "backup " + written, "now", compared->diff);
  while (ui.show_diff(screen) == dialogs::DiffScreen::Action::roll_back) {
    // A no keeps the diff on screen, where the question was asked.
    Reply done = ask_and_roll_back(stowly, *path, ui);
    if (done.message != ROLLBACK_CANCELLED) return done;
  }
  return {};
}

Reply log_selected(Stowly& stowly, Ui& ui) {
  const common::Result<std::string> path = stowly.selected_file();
  if (!path) return {path.message()};
  if (safety::access_of(*path) == safety::Access::root_only) return {safety::keeps_no_copy(*path)};
  // A restore lists the versions anew, so its "restored" row leads the screen it was made
  // from; what it said is said once the user leaves that screen.
  std::string said;
  for (;;) {
    common::Result<history::Listing> listing =
        history::versions_everywhere(stowly.history(), *path, stowly.places().home);
    if (!listing) return {unreadable_history(listing.message())};
    if (listing->versions.empty()) {
      if (!listing->unreadable.empty()) return {unreadable_history(listing->unreadable)};
      return {no_history_of(*path)};
    }
    dialogs::HistoryScreen screen(
        *path, std::move(listing->versions),
        [&](const history::Version& version) { return count_lines(stowly, *path, version, ui); },
        std::move(listing->unreadable), std::move(listing->hosts), std::move(listing->gone));
    std::optional<Reply> done;
    while (!done) {
      const dialogs::HistoryScreen::Action action = ui.show_history(screen);
      if (action == dialogs::HistoryScreen::Action::back) return {said};
      const history::Version chosen = screen.selected_version();
      const auto ask = [&] {
        Reply asked = ask_and_restore(stowly, *path, chosen, ui);
        if (asked.message != RESTORE_CANCELLED) done = std::move(asked);
      };
      if (action == dialogs::HistoryScreen::Action::restore) {
        ask();
        continue;
      }
      // What cannot be shown is said on the screen, which stays: a version another machine
      // wrote may be unreadable while the others are not.
      common::Result<dialogs::DiffScreen> diff = history_diff(stowly, ui, *path, screen, action);
      if (!diff) screen.notice = diff.message();
      // A no keeps the diff on screen, where the question was asked.
      while (diff && !done && ui.show_diff(*diff) == dialogs::DiffScreen::Action::roll_back) ask();
    }
    // Only a restore that wrote the file gives the history new rows.
    if (!done->message.starts_with("restored ")) return *done;
    said = std::move(done->message);
  }
}

}  // namespace app
