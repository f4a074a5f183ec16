#pragma once
// The check of a file's kind as the user meets it, over every tracked file (:check) and after
// an edit. What the last check said stays in the
// list for the rows and the description.

#include <optional>
#include <string>

#include "app/commands.h"
#include "app/stowly.h"
#include "app/ui.h"
#include "checks/checks.h"
#include "common/result.h"

namespace app {

// The check of `path` by its kind, noted for the list; nothing when no kind is known.
std::optional<checks::Outcome> check_and_note(Stowly& stowly, const std::string& path);

// :check, every tracked file now: "N files checked, M fail: NAME, …".
Reply check_all(Stowly& stowly, Ui& ui);

}  // namespace app
