#pragma once
// Opening a file in the editor: the backup in /tmp and the version kept before it, the
// editor run with the terminal handed over (or sudo's edit mode for a file the user may not
// write), and what is kept and said after it.

#include <string>

#include "app/commands.h"
#include "app/stowly.h"
#include "app/ui.h"
#include "common/result.h"

namespace app {

// Backs the file up, hands it to the editor and remembers it as the last one opened. By
// value: the path may live in the rows or in last_opened, which a reload replaces.
Reply open_file(Stowly& stowly, std::string path, Ui& ui);
// :l, the last file opened, when it is still there.
Reply open_last(Stowly& stowly, Ui& ui);

// The line shown on the plain terminal when the editor could not be started.
std::string failure_prompt(const common::Status& run, const std::string& editor);

}  // namespace app
