/*
 * Runs the checker that fits a file's kind and hands what it said to Stowly. check_all flattens
 * the groups into one list of paths, puts each through check_and_note and sums up the failures.
 * Outcomes are noted file by file, so a stopped run has already noted those it finished.
 */
#include "app/check_flow.h"

#include "checks/checks.h"
#include "common/paths.h"
#include "common/text.h"

namespace app {

// How many failing files :check names before it says how many more.
constexpr std::size_t NAMED_AT_MOST = 5;

std::optional<checks::Outcome> check_and_note(Stowly& stowly, const std::string& path) {
  std::optional<checks::Outcome> outcome;
  if (const auto checker = checks::checker_for(path, stowly.saved().settings)) {
    outcome = checks::run_check(*checker, path);
  }
  // Reached without a known checker too; the outcome is then empty.
  stowly.note_check(path, outcome);
  return outcome;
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
    // Asked before each file, so a stop leaves this one unchecked. Without a progress callback
    // nothing can stop the loop.
    if (progress && !progress(safety::Stage::checking, done, paths.size())) {
      return {"check stopped after " + common::counted(done, "file")};
    }
    ++done;
    const std::optional<checks::Outcome> outcome = check_and_note(stowly, path);
    if (outcome && outcome->verdict == checks::Verdict::fail) {
      failing.push_back(common::base_name(path));
    }
  }
  std::string said =
      common::counted(done, "file") + " checked, " + std::to_string(failing.size()) + " fail";
  for (std::size_t i = 0; i < failing.size() && i < NAMED_AT_MOST; ++i) {
    said += (i == 0 ? ": " : ", ") + failing[i];
  }
  // With 7 failing files, five are named and " and 2 more" follows.
  if (failing.size() > NAMED_AT_MOST) {
    said += " and " + std::to_string(failing.size() - NAMED_AT_MOST) + " more";
  }
  return {said};
}

}  // namespace app
