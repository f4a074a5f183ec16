#pragma once
// Putting an earlier content back: from the /tmp backup (:rb, and r on the diff screen) or
// from a version kept in the history. Both keep what they replace first, write with every
// guarantee of a rollback, and take config.json back in when that is what they rewrote.

#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/stowly.h"
#include "app/ui.h"
#include "history/store.h"

namespace app {

// What a rollback or a restore answered no to says: the screen it was asked from stays.
inline constexpr std::string_view ROLLBACK_CANCELLED = "rollback cancelled";
inline constexpr std::string_view RESTORE_CANCELLED = "restore cancelled";

// :rb on the selected file: asks first.
Reply roll_back_selected(Stowly& stowly, Ui& ui);
// Asks "rollback NAME?" and restores on yes.
Reply ask_and_roll_back(Stowly& stowly, const std::string& path, Ui& ui);
// Restores `path` from its backup and takes config.json back in when that was restored.
Reply rollback(Stowly& stowly, const std::string& path, Ui& ui);

// Asks "restore NAME to TIME?" ("... from HOST?" for another machine's version) and on yes
// writes that version back over `path`, with every guarantee of a rollback; the content there
// now is kept first, so the restore can itself be undone.
Reply ask_and_restore(Stowly& stowly, const std::string& path, const history::Version& version,
                      Ui& ui);

}  // namespace app
