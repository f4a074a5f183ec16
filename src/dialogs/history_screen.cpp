#include "dialogs/history_screen.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/keys.h"
#include "common/text.h"
#include "view/description.h"
#include "view/layout.h"

namespace dialogs {

namespace {

// Events are padded to the longest name a row shows, so the sizes line up: an edit kept
// while its check failed shows as an edit.
std::size_t event_width() {
  std::size_t widest = 0;
  for (int event = 0; event < static_cast<int>(history::Event::kept_failing); ++event) {
    widest = std::max(widest, history::event_name(static_cast<history::Event>(event)).size());
  }
  return widest;
}

// Counting one row may take a diff of two large versions: a screen with rows left to count
// is shown between turns of this length.
constexpr auto COUNTING_TURN = std::chrono::milliseconds(100);

// The host column's width at most: host names are rarely longer, and the event, size and line
// columns after it must fit at 80 columns.
constexpr std::size_t MAX_HOST_WIDTH = 15;

// `host_width`: the host column's width, 0 for none.
std::string row_text(const history::Version& version, bool tried, std::size_t host_width) {
  // An edit kept while its check failed is an edit, said so at the row's end.
  const bool kept_failing = version.event == history::Event::kept_failing;
  std::string event(history::event_name(kept_failing ? history::Event::after_edit : version.event));
  event.append(event_width() - event.size(), ' ');
  std::string text = " " + version_time(version) + "  ";
  if (host_width > 0) {
    const std::size_t length = common::char_count(version.host);
    text += length <= host_width ? version.host
                                 : common::cut_to(version.host, host_width - 1) + "\xE2\x80\xA6";
    text.append(host_width - std::min(host_width, length), ' ');
    text += "  ";
  }
  text += event + "  " + view::format_size(version.size) + "  ";
  if (!version.counted) {
    text += tried ? "+? \xE2\x88\x92?" : "counting\xE2\x80\xA6";
  } else if (version.binary) {
    text += "binary";
  } else {
    text += "+" + std::to_string(version.added) + " \xE2\x88\x92" + std::to_string(version.removed);
  }
  if (kept_failing) text += "  " + std::string(history::event_name(version.event));
  return text;
}

// The history screen's keys besides the moves.
constexpr view::KeyBinding<HistoryScreen::Action> HISTORY_KEYS[] = {
    {{common::keys::ENTER},
     HistoryScreen::Action::diff_with_now,
     "the selected version against the file now"},
    {{'p'},
     HistoryScreen::Action::diff_with_previous,
     "the selected version against the one before it"},
    {{'r'}, HistoryScreen::Action::restore, "restore the selected version (asks first)"},
};

constexpr view::MotionHelp HISTORY_MOTIONS[] = {
    {view::Motion::line_down, "an older version"},
    {view::Motion::line_up, "a newer version"},
    {view::Motion::page_down, "down a page"},
    {view::Motion::page_up, "up a page"},
    {view::Motion::first, "the newest version"},
    {view::Motion::last, "the oldest version"},
    {view::Motion::back, "back"},
};

}  // namespace

std::vector<view::KeyHelp> HistoryScreen::help() {
  return view::screen_help(HISTORY_MOTIONS, HISTORY_KEYS);
}

std::string version_time(const history::Version& version) {
  return view::format_time(static_cast<std::time_t>(version.time), true);
}

std::string version_label(const history::Version& version, bool with_host) {
  return version_time(version) + (with_host ? " on " + version.host : std::string());
}

HistoryScreen::HistoryScreen(std::string path, std::vector<history::Version> versions,
                             CountLines count, std::string unreadable,
                             std::vector<std::string> hosts, std::set<std::string> gone)
    : path_(std::move(path)),
      versions_(std::move(versions)),
      count_(std::move(count)),
      tried_(versions_.size(), false),
      unreadable_(std::move(unreadable)),
      hosts_(std::move(hosts)),
      gone_(std::move(gone)) {
  if (hosts_.size() < 2) return;
  // A remote names its branches as it likes: a long name is cut, never the columns after it.
  for (const std::string& host : hosts_) {
    host_width_ = std::min(std::max(host_width_, common::char_count(host)), MAX_HOST_WIDTH);
  }
}

const history::Version& HistoryScreen::selected_version() const {
  return versions_[static_cast<std::size_t>(selected)];
}

const history::Version* HistoryScreen::previous_version() const {
  // The rows interleave machines: the one before is the same machine's older row.
  const history::Version& chosen = selected_version();
  for (std::size_t older = static_cast<std::size_t>(selected) + 1; older < versions_.size();
       ++older) {
    if (versions_[older].host == chosen.host) return &versions_[older];
  }
  return nullptr;
}

void HistoryScreen::fit_to(int h) {
  const long visible = std::max(1L, view::modal_list_rows(h));
  if (selected < top) top = selected;
  if (selected >= top + visible) top = selected - visible + 1;
  if (!count_) return;
  const auto until = std::chrono::steady_clock::now() + COUNTING_TURN;
  const auto end = static_cast<std::size_t>(
      std::min(top + view::modal_list_rows(h), static_cast<long>(versions_.size())));
  for (auto at = static_cast<std::size_t>(top);
       at < end && std::chrono::steady_clock::now() < until; ++at) {
    history::Version& version = versions_[at];
    if (version.counted || tried_[at]) continue;
    tried_[at] = true;
    if (const std::optional<history::LineFigures> figures = count_(version)) {
      version.added = figures->added;
      version.removed = figures->removed;
      version.binary = figures->binary;
      version.counted = true;
    }
  }
}

HistoryScreen::Action HistoryScreen::handle_key(int key, int h) {
  notice.clear();
  const view::Motion motion = view::motion_for(key);
  if (motion == view::Motion::back) return Action::back;
  if (motion == view::Motion::none) {
    if (const std::optional<Action> action = view::act_for(HISTORY_KEYS, key)) return *action;
  }
  selected = view::selected_after(selected, motion, static_cast<long>(versions_.size()),
                                  view::modal_list_rows(h));
  fit_to(h);
  return Action::none;
}

view::Frame HistoryScreen::frame(int h, int w) const {
  using view::Role;
  view::Frame out;
  // Every text ends a column before the edge, where it would wrap.
  const auto line = [&out, w](int row, const std::string& text, Role role = Role::normal) {
    out.push_back({row, 0, common::cut_to(text, std::max(0, w - 1)), role});
  };
  std::string title = " history " + path_;
  for (std::size_t i = 0; host_width_ > 0 && i < hosts_.size(); ++i) {
    title += (i == 0 ? " from " : ", ") + hosts_[i];
    if (gone_.count(hosts_[i]) != 0) title += " (no longer on the remote)";
  }
  if (!unreadable_.empty()) title += "  some versions are unreadable: " + unreadable_;
  line(0, title, Role::group);
  const std::string oldest = versions_.empty() ? "" : version_time(versions_.back());
  line(1, " " + common::counted(versions_.size(), "version") + " since " + oldest);
  const std::string rule_text = view::rule(w);
  if (!rule_text.empty()) out.push_back({2, 0, rule_text, Role::normal});
  const long count = static_cast<long>(versions_.size());
  for (long index = top; index < std::min(count, top + view::modal_list_rows(h)); ++index) {
    const auto at = static_cast<std::size_t>(index);
    line(view::MODAL_LIST_TOP + static_cast<int>(index - top),
         row_text(versions_[at], tried_[at], host_width_),
         index == selected ? Role::highlight : Role::normal);
  }
  if (!rule_text.empty()) out.push_back({h - 2, 0, rule_text, Role::normal});
  line(h - 1, !notice.empty() ? " " + notice
                              : " version " + std::to_string(count - selected) + " of " +
                                    std::to_string(count) +
                                    " \xE2\x96\x8C Enter diff with now  p diff with previous  "
                                    "r restore  q back");
  return out;
}

}  // namespace dialogs
