#pragma once
// The history of every version as the user meets it: what is kept and when, the diff of the
// backup with now (:diff), and the history screen (:log) with its diffs and the counted
// figures of each version.

#include <string>

#include "app/commands.h"
#include "app/stowly.h"
#include "app/ui.h"
#include "common/result.h"
#include "history/store.h"
#include "safety/progress.h"

namespace app {

// Keeps the file's content now as a version in the history, whatever the backups setting:
// for a rollback or a restore, which ask for it. A file that is not there has nothing to
// keep. `progress` shows a wait for another window and the writing of a large file, and may
// cancel the record. `from`: the machine a restored content came from, when not this one.
// An old lock file of another program's in the way is removed if the user says so at
// `ui`'s question, and the record tried again.
common::Status keep_version(Stowly& stowly, Ui& ui, const std::string& path, history::Event event,
                            const safety::Progress& progress = {}, const std::string& from = {});
// The same, unless backups are off.
common::Status record_version(Stowly& stowly, Ui& ui, const std::string& path, history::Event event,
                              const safety::Progress& progress = {});

// Whether `version` was recorded by another machine than this one.
bool another_machine(Stowly& stowly, const history::Version& version);
// Where `version` of the tracked file `file` sits in the history: another machine's version
// was recorded at that machine's path.
const std::string& recorded_at(const history::Version& version, const std::string& file);

// "no history of NAME", with the cause when one is known.
std::string no_history_of(const std::string& path, const std::string& cause = {});

// :diff, the selected file's backup against what it holds now; r on it rolls back.
Reply diff_selected(Stowly& stowly, Ui& ui);
// :log, the history screen of the selected file, with its diffs and restores.
Reply log_selected(Stowly& stowly, Ui& ui);

}  // namespace app
