#include "app/editing.h"

#include <functional>
#include <optional>
#include <utility>

#include "app/check_flow.h"
#include "app/history_flow.h"
#include "app/rollback.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/signals.h"
#include "safety/backup.h"
#include "safety/editor.h"
#include "safety/sudo.h"

namespace app {

namespace {

constexpr const char* OPENING_CANCELLED = "opening cancelled";

// What became of an edit after its check.
struct CheckedEdit {
  bool kept_failing = false;         // the user kept content that fails its check
  std::optional<Reply> rolled_back;  // the user rolled the edit back: what that said
};

// The check's outcome, noted for the list, when `path` no longer holds `before` (nothing: no
// check of its kind, or not read) and fails its check.
std::optional<checks::Outcome> failing_change(Stowly& stowly, const std::string& path,
                                              const std::optional<std::string>& before) {
  if (!before) return std::nullopt;
  const common::Result<std::string> now = common::read_file(path);
  if (!now || *now == *before) return std::nullopt;
  std::optional<checks::Outcome> outcome = check_and_note(stowly, path);
  if (!outcome || outcome->verdict != checks::Verdict::fail) return std::nullopt;
  return outcome;
}

// After the editor ended on `path`, which held `before`: while the content changed and fails
// its check, asks "NAME fails its check (CHECKER): ERROR — e edit again, r roll back this
// edit, k keep it". e runs `edit_again` at the error line; r rolls the edit back as :rb does.
// Without `edit_again` (sudo's edit mode) the question was asked on sudo's copy, before sudo
// installed it: what is there now and fails was kept so.
CheckedEdit check_edit(Stowly& stowly, const std::string& path,
                       const std::optional<std::string>& before, Ui& ui,
                       const std::function<common::Status(long line)>& edit_again) {
  for (;;) {
    const std::optional<checks::Outcome> outcome = failing_change(stowly, path, before);
    if (!outcome) return {};
    if (!edit_again) return {true, std::nullopt};
    const char answer =
        ui.choose(checks::failing_question(path, *outcome, "roll back this edit"), checks::ANSWERS);
    if (answer == 'k') return {true, std::nullopt};
    if (answer == 'r') {
      Reply reply = rollback(stowly, path, ui);
      check_and_note(stowly, path);
      return {false, std::move(reply)};
    }
    // A failure to start it was said at its prompt; the question comes again.
    (void)edit_again(outcome->line);
  }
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
        !ui.confirm("only root can read " + common::base_name(path) + ": edit it without a backup?",
                    true)) {
      return {"edit cancelled"};
    }
    through_sudo = std::move(*ready);
  }
  const bool copied = access != safety::Access::root_only;
  // One progress line for the backup and the record after it, so that what was typed ahead
  // of it is handed to the editor once, and what was typed at it never is.
  const safety::Progress progress = ui.progress(common::base_name(path));
  // Otherwise best effort by design: a failure must never keep the user from editing.
  common::Status backup, kept, noted;
  if (copied) {
    const std::string& folder = stowly.places().backup_folder;
    std::optional<safety::BackupTrailer> made;
    // A file that is not there yet has nothing to lose.
    if (safety::backups_enabled(stowly.saved().settings) && common::exists(path)) {
      common::Result<safety::BackupTrailer> saved = safety::save_backup(path, folder, progress);
      if (saved) made = *saved;
      if (!saved) backup = saved.error();
    }
    if (!backup && backup.kind() == common::Failure::cancelled) return {OPENING_CANCELLED};
    kept = record_version(stowly, ui, path, history::Event::before_edit, progress);
    if (!kept && kept.kind() == common::Failure::cancelled) return {OPENING_CANCELLED};
    // Remembered beside the history, so the backup is known even where /tmp keeps no
    // attribute to name its file.
    if (made) {
      noted = stowly.history().note_backup(safety::backup_path_for(path, folder), path, made->crc32,
                                           made->size);
    }
  }
  // A signal that stopped the backup ends the program here, before the editor starts.
  common::check_termination();
  const std::string editor = safety::editor_name();
  const bool editing_config = common::same_file(path, stowly.paths().config_file);
  CheckedEdit checked;
  // config.json has a reader of its own, which decides what becomes of an edit of it; a file
  // only root may read is never read.
  std::optional<std::string> before;
  if (!editing_config && copied && checks::checker_for(path, stowly.saved().settings)) {
    // A file that is not there yet changes with any content.
    common::Result<std::string> content = common::read_file(path);
    before = content ? std::move(*content) : std::string();
  }
  // A failure is said at its prompt on the plain terminal, which the user has answered.
  const std::function<common::Status(long)> edit = [&](long line) {
    return ui.run_program(
        editor, path,
        [&editor](const common::Status& failure) { return failure_prompt(failure, editor); }, line);
  };
  // sudo's refusal (a rule, a wrong password, an interrupt at its prompt) leaves the file as
  // it was.
  const common::Status started =
      through_sudo ? ui.with_terminal([&] { return safety::sudo_edit(*through_sudo, path); })
                   : edit(0);
  if (started) checked = check_edit(stowly, path, before, ui, through_sudo ? nullptr : edit);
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
  if (!started && through_sudo) {
    return {common::base_name(path) + " not edited: " + started.message()};
  }
  // The editor was started all the same; what the user must know first is that this edit
  // cannot be undone, from /tmp nor from the history.
  if (!backup && !kept) {
    return {"no backup of " + common::base_name(path) + ": " + backup.message()};
  }
  if (!reply.message.empty()) return reply;
  // A lock file in the way stops every record after it too: it is never left unsaid.
  for (const common::Status* record : {&std::as_const(kept), &edited}) {
    if (!*record && record->message().starts_with(history::NOT_RECORDED)) {
      return {record->message()};
    }
  }
  // Where /tmp keeps no user attributes, the note is all that tells this backup from another
  // file's of the same name: without it a rollback could not refuse the wrong one.
  if (!noted) {
    return {"backup of " + common::base_name(path) + " not noted in history: " + noted.message()};
  }
  if (!packed) return {"history not packed: " + packed.message()};
  if (checked.rolled_back) return *checked.rolled_back;
  if (checked.kept_failing) return {"kept " + common::base_name(path) + ", which fails its check"};
  return reply;
}

std::string failure_prompt(const common::Status& run, const std::string& editor) {
  if (run.kind() == common::Failure::not_found) {
    return "error: editor '" + editor + "' not found. press enter...";
  }
  return "error opening file: " + run.message() + ". press enter...";
}

}  // namespace app
