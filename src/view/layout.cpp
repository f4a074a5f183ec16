#include "view/layout.h"

#include <algorithm>

#include "common/keys.h"
#include "common/text.h"
#include "view/paging.h"

namespace view {

namespace {

std::string repeated(const char* piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

std::string rule(int width) {
  return repeated("\xE2\x95\x90", width - 1);
}  // ═

std::string light_rule(int width) {
  return repeated("\xE2\x94\x80", width);
}  // ─

ScreenText centred_message(const std::string& message, int height, int width) {
  const std::string text = " " + message + " ";
  const long length = static_cast<long>(common::char_count(text));
  const long column = std::max(0L, floor_div(width, 2) - length / 2);
  return {static_cast<int>(floor_div(height, 2)), static_cast<int>(column), text, Role::highlight};
}

const char* stage_text(safety::Stage stage) {
  switch (stage) {
    case safety::Stage::backing_up:
      return "backing up";
    case safety::Stage::checking:
      return "checking";
    case safety::Stage::restoring:
      return "restoring";
    case safety::Stage::comparing:
      return "comparing";
    case safety::Stage::recording:
      return "recording";
    case safety::Stage::waiting:
      return "waiting for";
  }
  return "working on";
}

std::string progress_text(const std::string& doing, const std::string& name, std::uint64_t done,
                          std::uint64_t total) {
  const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / total);
  return doing + " " + name + ": " + std::to_string(percent) + "%";
}

std::string progress_line(safety::Stage stage, const std::string& name, std::uint64_t done,
                          std::uint64_t total) {
  if (stage == safety::Stage::waiting) {
    return "waiting for another stowly: " + std::to_string(done) + " s";
  }
  return progress_text(stage_text(stage), name, done, total);
}

Motion motion_for(int key) {
  namespace keys = common::keys;
  switch (key) {
    case 'j':
    case keys::DOWN:
      return Motion::line_down;
    case 'k':
    case keys::UP:
      return Motion::line_up;
    case ' ':
    case keys::PAGE_DOWN:
      return Motion::page_down;
    case 'b':
    case keys::PAGE_UP:
      return Motion::page_up;
    case 'g':
    case keys::HOME:
      return Motion::first;
    case 'G':
    case keys::END:
      return Motion::last;
    case 'h':
    case keys::LEFT:
      return Motion::left;
    case 'l':
    case keys::RIGHT:
      return Motion::right;
    case 'q':
    case keys::ESCAPE:
      return Motion::back;
    default:
      return Motion::none;
  }
}

}  // namespace view
