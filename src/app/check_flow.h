#pragma once
// The check of a file's kind as the user meets it: after an edit, with the user's word on an
// edit that fails, and over every tracked file (:check). What the last check said stays in the
// list for the rows and the description.

#include <functional>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/stowly.h"
#include "app/ui.h"
#include "checks/checks.h"
#include "common/result.h"

namespace app {

// What became of an edit after its check.
struct CheckedEdit {
  bool kept_failing = false;         // the user kept content that fails its check
  std::optional<Reply> rolled_back;  // the user rolled the edit back: what that said
};

// After the editor ended on `path`, which held `before` (nothing: no check of its kind, or
// not read): when the content changed and its check fails, asks "NAME fails its check
// (CHECKER): ERROR — e edit again, r roll back this edit, k keep it" until one is chosen. e
// runs `edit_again` at the error line and checks again; r rolls the edit back from the backup
// as :rb does.
CheckedEdit check_edit(Stowly& stowly, const std::string& path,
                       const std::optional<std::string>& before, Ui& ui,
                       const std::function<common::Status(long line)>& edit_again);

// The check's outcome, noted for the list, when `path` no longer holds `before` and fails
// its check: an edit through sudo, where the user answered the question before sudo
// installed it, learns so whether it was kept failing.
std::optional<checks::Outcome> failing_change(Stowly& stowly, const std::string& path,
                                              const std::optional<std::string>& before);

// The content of `path` before an edit, read only where its kind has a check.
std::optional<std::string> content_to_check(const Stowly& stowly, const std::string& path);

// :check, every tracked file now: "N files checked, M fail: NAME, …".
Reply check_all(Stowly& stowly, Ui& ui);

}  // namespace app
