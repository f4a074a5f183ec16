#include "app/editing.h"

#include <optional>
#include <utility>

#include "app/check_flow.h"
#include "app/history_flow.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/signals.h"
#include "safety/backup.h"
#include "safety/editor.h"
#include "safety/sudo.h"

namespace app {

namespace {

constexpr const char* OPENING_CANCELLED = "opening cancelled";

// Backs `path` up unless backups are off; the failure says why there is no backup.
common::Status save_backup(const Stowly& stowly, const std::string& path,
                           const safety::Progress& progress) {
  if (!safety::backups_enabled(stowly.saved().settings)) return {};
  // A file that is not there yet has nothing to lose.
  if (!common::exists(path)) return {};
  return safety::save_backup(path, stowly.places().backup_folder, progress);
}

}  // namespace

Reply open_last(Stowly& stowly, Ui& ui) {
  const std::optional<std::string>& last = stowly.saved().last_opened;
  if (!last || last->empty() || !common::exists(*last)) return {};
  return open_file(stowly, *last, ui);
}

Reply open_file(Stowly& stowly, std::string path, Ui& ui) {
  // A file the user may not write is edited through sudo, with the editor run as the user;
  // one that only root may read is never copied into anything of the user's.
  const safety::Access access = safety::access_of(path);
  std::optional<safety::SudoEdit> through_sudo;
  if (access != safety::Access::direct) {
    // The check runs on sudo's copy, before sudo installs it.
    common::Result<safety::SudoEdit> ready = safety::prepare_sudo_edit(
        path, safety::editor_name(), checks::checker_for(path, stowly.saved().settings),
        safety::own_program(stowly.places().own_program));
    if (!ready) return {ready.message()};
    if (access == safety::Access::root_only &&
        !ui.confirm(safety::edit_without_backup(path), true)) {
      return {"edit cancelled"};
    }
    through_sudo = std::move(*ready);
  }
  const bool copied = access != safety::Access::root_only;
  // One progress line for the backup and the record after it, so that what was typed ahead
  // of it is handed to the editor once, and what was typed at it never is.
  const safety::Progress progress = ui.progress(common::base_name(path));
  const common::Status backup = copied ? save_backup(stowly, path, progress) : common::Status();
  // Otherwise best effort by design: a failure must never keep the user from editing.
  if (!backup && backup.kind() == common::Failure::cancelled) return {OPENING_CANCELLED};
  const common::Status kept =
      copied ? record_version(stowly, ui, path, history::Event::before_edit, progress)
             : common::Status();
  if (!kept && kept.kind() == common::Failure::cancelled) return {OPENING_CANCELLED};
  common::Status noted;
  if (copied && backup && safety::backups_enabled(stowly.saved().settings) &&
      common::exists(path)) {
    // Remembered beside the history, so the backup is known even where /tmp keeps no
    // attribute to name its file.
    const std::string backup_path = safety::backup_path_for(path, stowly.places().backup_folder);
    if (const std::optional<safety::BackupTrailer> trailer = safety::backup_trailer(backup_path)) {
      noted = stowly.history().note_backup(backup_path, path, trailer->crc32, trailer->size);
    }
  }
  // A signal that stopped the backup ends the program here, before the editor starts.
  common::check_termination();
  const std::string editor = safety::editor_name();
  const bool editing_config = common::same_file(path, stowly.paths().config_file);
  common::Status edited_through_sudo;
  common::Status started;
  CheckedEdit checked;
  // config.json has a reader of its own, which decides what becomes of an edit of it; a file
  // only root may read is never read.
  const std::optional<std::string> before =
      editing_config || !copied ? std::nullopt : content_to_check(stowly, path);
  if (through_sudo) {
    edited_through_sudo = ui.with_terminal([&] { return safety::sudo_edit(*through_sudo, path); });
    // The question was asked on sudo's copy, before sudo installed it: what is there now and
    // fails was kept so.
    checked.kept_failing = failing_change(stowly, path, before).has_value();
  } else {
    // A failure is said at its prompt on the plain terminal, which the user has answered.
    const auto edit = [&](long line) {
      return ui.run_program(
          editor, path,
          [&editor](const common::Status& failure) { return failure_prompt(failure, editor); },
          line);
    };
    started = edit(0);
    if (started) checked = check_edit(stowly, path, before, ui, edit);
  }
  common::check_termination();
  // Equal to the version kept before: nothing is written. An editor that never started
  // changed nothing, so there is nothing after it to keep; a rollback kept the edit first.
  const common::Status edited =
      copied && started && !checked.rolled_back
          ? record_version(
                stowly, ui, path,
                checked.kept_failing ? history::Event::kept_failing : history::Event::after_edit)
          : common::Status();
  // Records leave packing to a moment nobody waits on: after the editor, never before it.
  const common::Status packed = copied && started ? stowly.history().pack(false) : common::Status();

  // The user edited the very file we would otherwise overwrite from memory: take their
  // version, or leave it exactly as they left it when it no longer loads.
  if (editing_config) {
    if (const common::Status reloaded = stowly.reload_config(); !reloaded) {
      stowly.remember_last_opened(std::move(path));
      return {reloaded.message()};
    }
  }
  // Only last_opened changes: the rows stay as they are until the next rebuild.
  Reply reply = stowly.change(
      [&](store::SavedState& saved) {
        saved.last_opened = path;
        return true;
      },
      false);
  // sudo refused (a rule, a wrong password, an interrupt at its prompt): the file is as it was.
  if (!edited_through_sudo) {
    return {common::base_name(path) + " not edited: " + edited_through_sudo.message()};
  }
  // The editor was started all the same; what the user must know first is that this edit
  // cannot be undone, from /tmp nor from the history.
  if (!backup && !kept) {
    return {"no backup of " + common::base_name(path) + ": " + backup.message()};
  }
  // A lock file in the way stops every record after it too: it is never left unsaid.
  for (const common::Status* record : {&kept, &edited}) {
    if (!*record && reply.message.empty() && record->message().starts_with(history::NOT_RECORDED)) {
      return {record->message()};
    }
  }
  // Where /tmp keeps no user attributes, the note is all that tells this backup from another
  // file's of the same name: without it a rollback could not refuse the wrong one.
  if (!noted && reply.message.empty()) {
    return {"backup of " + common::base_name(path) + " not noted in history: " + noted.message()};
  }
  if (!packed && reply.message.empty()) return {"history not packed: " + packed.message()};
  if (checked.rolled_back && reply.message.empty()) return *checked.rolled_back;
  if (checked.kept_failing && reply.message.empty()) {
    return {"kept " + common::base_name(path) + ", which fails its check"};
  }
  return reply;
}

std::string failure_prompt(const common::Status& run, const std::string& editor) {
  if (run.kind() == common::Failure::not_found) {
    return "error: editor '" + editor + "' not found. press enter...";
  }
  return "error opening file: " + run.message() + ". press enter...";
}

}  // namespace app
