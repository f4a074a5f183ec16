#include "app/check_flow.h"

#include "app/rollback.h"
#include "checks/checks.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

namespace app {

namespace {

// How many failing files :check names before it says how many more.
constexpr std::size_t NAMED_AT_MOST = 5;

std::optional<checks::Outcome> checked(Stowly& stowly, const std::string& path) {
  std::optional<checks::Outcome> outcome = checks::check_file(path, stowly.saved().settings);
  stowly.note_check(path, outcome);
  return outcome;
}

}  // namespace

std::optional<std::string> content_to_check(const Stowly& stowly, const std::string& path) {
  if (!checks::checker_for(path, stowly.saved().settings)) return std::nullopt;
  common::Result<std::string> content = common::read_file(path);
  // A file that is not there yet changes with any content.
  return content ? std::move(*content) : std::string();
}

std::optional<checks::Outcome> failing_change(Stowly& stowly, const std::string& path,
                                              const std::optional<std::string>& before) {
  if (!before) return std::nullopt;
  const common::Result<std::string> now = common::read_file(path);
  if (!now || *now == *before) return std::nullopt;
  std::optional<checks::Outcome> outcome = checked(stowly, path);
  if (!outcome || outcome->verdict != checks::Verdict::fail) return std::nullopt;
  return outcome;
}

CheckedEdit check_edit(Stowly& stowly, const std::string& path,
                       const std::optional<std::string>& before, Ui& ui,
                       const std::function<common::Status(long line)>& edit_again) {
  for (;;) {
    const std::optional<checks::Outcome> outcome = failing_change(stowly, path, before);
    if (!outcome) return {};
    const char answer =
        ui.choose(checks::failing_question(path, *outcome, checks::ROLL_BACK), checks::ANSWERS);
    if (answer == 'k') return {true, std::nullopt};
    if (answer == 'r') {
      Reply reply = rollback(stowly, path, ui);
      checked(stowly, path);
      return {false, std::move(reply)};
    }
    // A failure to start it was said at its prompt; the question comes again.
    (void)edit_again(outcome->line);
  }
}

Reply check_all(Stowly& stowly, Ui& ui) {
  std::vector<std::string> paths;
  for (const store::Group& group : stowly.saved().groups) {
    paths.insert(paths.end(), group.files.begin(), group.files.end());
  }
  const safety::Progress progress = ui.progress(common::counted(paths.size(), "file"));
  std::size_t done = 0;
  std::vector<std::string> failing;
  for (const std::string& path : paths) {
    if (progress && !progress(safety::Stage::checking, done, paths.size())) {
      return {"check stopped after " + common::counted(done, "file")};
    }
    ++done;
    const std::optional<checks::Outcome> outcome = checked(stowly, path);
    if (outcome && outcome->verdict == checks::Verdict::fail) {
      failing.push_back(common::base_name(path));
    }
  }
  std::string said =
      common::counted(done, "file") + " checked, " + std::to_string(failing.size()) + " fail";
  for (std::size_t i = 0; i < failing.size() && i < NAMED_AT_MOST; ++i) {
    said += (i == 0 ? ": " : ", ") + failing[i];
  }
  if (failing.size() > NAMED_AT_MOST) {
    said += " and " + std::to_string(failing.size() - NAMED_AT_MOST) + " more";
  }
  return {said};
}

}  // namespace app
