#pragma once
// The groups and the files in them: adding a file through the picker, stopping tracking it,
// moving it, and adding, removing and folding groups. Each saves and rebuilds the rows when
// it changes something, and leaves alone what another window changed meanwhile.

#include <string>

#include "app/commands.h"
#include "app/stowly.h"
#include "app/ui.h"

namespace app {

// :ac, a file chosen in the picker into `group`; its content now is its first version.
Reply add_config(Stowly& stowly, Ui& ui, const std::string& group);
// :rm, the selected file is no longer tracked; the file itself stays.
Reply remove_config(Stowly& stowly);
Reply add_group(Stowly& stowly, Ui& ui, const std::string& name);
// Its files move to "ungrouped".
Reply remove_group(Stowly& stowly, const std::string& name);
// :mg, the selected file into the group `name`.
Reply move_to_group(Stowly& stowly, Ui& ui, const std::string& name);
// Folds or unfolds the selected group.
Reply toggle_group(Stowly& stowly);

}  // namespace app
