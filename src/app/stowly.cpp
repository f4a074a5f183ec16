#include "app/stowly.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/editing.h"
#include "app/groups_flow.h"
#include "common/files.h"
#include "common/keys.h"
#include "common/paths.h"
#include "common/text.h"
#include "dialogs/history_screen.h"
#include "safety/backup.h"
#include "safety/sudo.h"
#include "safety/write_back.h"
#include "view/description.h"
#include "view/layout.h"

namespace app {

namespace {

Places default_places() {
  common::Result<std::string> home = common::home_folder();
  if (!home) throw common::StartupError(home.message());
  Places places;
  places.home = std::move(*home);
  return places;
}

}  // namespace

Stowly::Stowly() : Stowly(default_places()) {}

Stowly::Stowly(Places places)
    : places_(std::move(places)),
      config_(store::config_paths_for(places_.home)),
      history_(
          places_.history_store.empty() ? history::store_path(places_.home) : places_.history_store,
          {}, places_.home) {
  list_.config_dir = default_picker_folder();
  common::Result<std::optional<std::string>> migrated = store::migrate_if_needed(config_.paths());
  if (!migrated) throw common::StartupError(migrated.message());
  if (*migrated) say_at_start(std::move(**migrated));
  // Root's own program, on root's home, started through sudo by someone: never to be taken
  // for that user's.
  if (const char* uid = std::getenv("SUDO_UID"); uid && ::geteuid() == 0) {
    say_at_start("running as root for UID " + common::escaped(uid) +
                 ": root's own config and history");
  }
  // Before loading: an interrupted restore may have been of config.json itself.
  finish_interrupted_writes();
  if (const common::Status loaded = config_.load(); !loaded) {
    throw common::StartupError(loaded.message());
  }
  rebuild_flat_view();
}

std::string Stowly::journal_folder() const {
  return common::join(common::folder_of(history_.path()), "journal");
}

void Stowly::finish_interrupted_writes() {
  const std::vector<safety::Finished> finished = safety::finish_interrupted(
      journal_folder(),
      [this](const safety::JournalEntry& entry, int kept,
             const std::string& kept_name) -> common::Result<safety::ReopenedContent> {
        if (!entry.source.backup.empty()) {
          return safety::reopen_backup(kept, kept_name, entry.source);
        }
        // The version's own path: one from another machine was recorded at another.
        common::Result<std::string> content = history_.read_recorded(entry.source.commit);
        if (!content) return content.error();
        auto bytes = std::make_shared<std::string>(std::move(*content));
        return safety::ReopenedContent{bytes->size(), [bytes](const safety::ContentSink& put) {
                                         return put(bytes->data(), bytes->size());
                                       }};
      });
  for (const safety::Finished& done : finished) {
    const std::string name = common::base_name(done.path);
    say_at_start(done.status ? "finished restoring " + name + " after an interruption"
                             : "could not finish restoring " + name +
                                   " after an interruption: " + done.status.message());
  }
}

void Stowly::say_at_start(std::string said) {
  if (list_.popup_message && !list_.popup_message->empty()) {
    said = *list_.popup_message + "; " + said;
  }
  list_.popup_message = std::move(said);
}

// ---------------------------------------------------------------------------------------
// Configuration file

common::Status Stowly::reload_config() {
  // Taken before the groups it reads from are replaced.
  const std::optional<view::ViewRow> keep = selected_row();
  if (const common::Status loaded = config_.load(); !loaded) {
    return common::Status::failure("config.json not reloaded: " + loaded.message());
  }
  rebuild_flat_view(keep);
  return {};
}

Reply Stowly::change(const std::function<bool(store::SavedState&)>& edit, bool rebuild) {
  const std::optional<view::ViewRow> keep = selected_row();
  const store::ConfigFile::Changed changed = config_.change(edit);
  if (rebuild || changed.read_in) rebuild_flat_view(keep);
  if (!changed.said) return {changed.said.message()};
  return {};
}

Reply Stowly::change_to(const std::string& path,
                        const std::function<bool(store::SavedState&)>& edit) {
  Reply reply = change(edit);
  select(view::ViewRow::file_row(path, {}));
  return reply;
}

void Stowly::show(const Reply& reply) {
  if (!reply.message.empty()) list_.popup_message = reply.message;
}

// ---------------------------------------------------------------------------------------
// List view

void Stowly::rebuild_flat_view(const std::optional<view::ViewRow>& keep) {
  const store::SavedState& saved = config_.saved();
  list_.flat_view = view::build_rows(saved.groups, saved.collapsed_groups, list_.search_buffer,
                                     view::sorting(saved.sort_mode, saved.sort_order));
  ++rows_built_;
  // The next Enter or :rb acts on the row the user chose, never on one that shifted into
  // its place.
  const long at = view::selection_after_remove(list_.selected, list_.flat_view.size());
  if (at != list_.selected) select(at);
  if (keep) select(*keep);
}

void Stowly::select(const view::ViewRow& keep) {
  for (std::size_t i = 0; i < list_.flat_view.size(); ++i) {
    const view::ViewRow& row = list_.flat_view[i];
    if (row.kind == keep.kind &&
        (row.is_file() ? row.path == keep.path : row.group == keep.group)) {
      select(static_cast<long>(i));
      return;
    }
  }
}

void Stowly::note_check(const std::string& path, const std::optional<checks::Outcome>& outcome) {
  described_for_.reset();
  if (!outcome || outcome->verdict == checks::Verdict::pass) {
    list_.checks.erase(path);
  } else if (outcome->verdict == checks::Verdict::fail) {
    list_.checks[path] = {true, "fails its check (" + outcome->checker + "): " + outcome->said};
  } else {
    list_.checks[path] = {false, outcome->said};
  }
}

void Stowly::describe_selection() {
  const std::pair<long, std::uint64_t> now{list_.selected, rows_built_};
  if (described_for_ == now) return;
  // Every group changes only with the rows; a move of the selection need not count again.
  const bool rows_changed = !described_for_ || described_for_->second != rows_built_;
  described_for_ = now;
  view::Described& described = list_.described;
  const std::string query =
      list_.search_buffer.empty() ? std::string() : common::to_lower(list_.search_buffer);
  if (rows_changed) {
    described.tracked = 0;
    described.kept_by_filter = 0;
    for (const store::Group& group : config_.saved().groups) {
      described.tracked += group.files.size();
      if (!query.empty()) {
        described.kept_by_filter += view::files_kept(group.name, group.files, query);
      }
    }
  }
  described.selected = std::monostate{};
  const std::optional<view::ViewRow> row = selected_row();
  if (!row) return;
  if (row->is_group()) {
    view::GroupFacts group{std::string(row->group)};
    if (const store::FileList* files = config_.saved().groups.find(row->group)) {
      group.files = files->size();
      if (!query.empty()) group.hidden = group.files - view::files_kept(row->group, *files, query);
    }
    described.selected = std::move(group);
    return;
  }
  const std::string path(row->path);
  view::FileFacts file;
  file.path = view::home_as_tilde(path, places_.home);
  // Behind a folder the user may not enter, a file is root's, never "missing".
  const safety::FileAccess access = safety::look_at(path);
  file.missing = !access.exists;
  file.root_only = safety::access_for(access, ::geteuid()) == safety::Access::root_only;
  if (const auto note = list_.checks.find(path); note != list_.checks.end())
    file.check = note->second;
  if (const std::optional<safety::BackupSeen> backup =
          safety::look_at_backup(path, places_.backup_folder, backup_sources())) {
    file.backup_time = view::format_time(static_cast<std::time_t>(backup->written));
    file.backup_of_another_file = backup->of_another_file;
  }
  if (const common::Result<history::PathSummary> kept = history_.summary(path)) {
    file.versions = kept->versions;
    if (kept->versions > 0) {
      // To the second, as :log names the same version.
      file.last_version_time = view::format_time(static_cast<std::time_t>(kept->newest_time), true);
    }
  } else if (kept.kind() != common::Failure::not_found) {
    file.history_unreadable = true;
  }
  described.selected = std::move(file);
}

void Stowly::draw(Ui& ui) {
  ui.show([this](int height, int width) {
    // Set by each frame for the keys after it: a resize or a changed setting takes effect at
    // once, with the selection on the page that shows it.
    const long per_page = view::page_rows(config_.saved().settings.find("page_rows"), height);
    if (per_page != list_.items_per_page) {
      list_.items_per_page = per_page;
      list_.page = view::page_of(list_.selected, per_page);
    }
    return view::main_screen_frame(config_.saved(), list_, height, width, view::file_row_info);
  });
}

std::string Stowly::default_picker_folder() const {
  return common::join(places_.home, ".config");
}

std::optional<view::ViewRow> Stowly::selected_row() {
  const long selected = list_.selected;
  if (selected < 0 || static_cast<std::size_t>(selected) >= list_.flat_view.size()) {
    return std::nullopt;
  }
  return list_.flat_view[static_cast<std::size_t>(selected)];
}

void Stowly::select(long row) {
  list_.selected = row;
  list_.page = view::page_of(row, list_.items_per_page);
}

common::Result<std::string> Stowly::selected_file() {
  const std::optional<view::ViewRow> row = selected_row();
  if (!row) return common::Result<std::string>::failure("nothing selected");
  if (!row->is_file()) return common::Result<std::string>::failure("select a file first");
  return std::string(row->path);
}

// ---------------------------------------------------------------------------------------
// Main loop

void Stowly::run(Ui& ui) {
  // Loading makes "colors" an object, the defaults filled in.
  ui.start(config_.saved().settings.find("colors")->as_object());
  while (true) {
    describe_selection();
    draw(ui);
    const int key = ui.read_key();
    // A resize is not a key press: the next frame simply draws at the new size.
    if (key == common::keys::NONE || key == common::keys::RESIZE) continue;
    if (!handle_key(key, ui)) return;
  }
}

bool Stowly::handle_key(int key, Ui& ui) {
  if (list_.popup_message && !list_.popup_message->empty()) {
    list_.popup_message.reset();
    // As at a pager's prompt: the keys that open a line or the help close the message and
    // open it, so ":log" typed after a message is never read as keys of the list. Any other
    // key only closes it.
    if (key != ':' && key != '/' && key != '?') return true;
  }
  if (list_.command_mode) return handle_command_key(key, ui);
  if (list_.search_mode) {
    handle_search_key(key);
    return true;
  }
  return handle_normal_key(key, ui);
}

bool Stowly::handle_normal_key(int key, Ui& ui) {
  const std::optional<MainKey> act = view::act_for(main_keys(), key);
  if (!act) return true;
  switch (*act) {
    case MainKey::command_line:
      list_.command_mode = true;
      list_.command_buffer.clear();
      break;
    case MainKey::filter:
      list_.search_mode = true;
      list_.search_buffer.clear();
      break;
    case MainKey::down:
    case MainKey::up:
    case MainKey::page_down:
    case MainKey::page_up:
    case MainKey::first:
    case MainKey::last: {
      const long rows = static_cast<long>(list_.flat_view.size());
      const long at = list_.selected;
      const long target = *act == MainKey::first       ? 0
                          : *act == MainKey::last      ? rows - 1
                          : *act == MainKey::down      ? at + 1
                          : *act == MainKey::up        ? at - 1
                          : *act == MainKey::page_down ? at + list_.items_per_page
                                                       : at - list_.items_per_page;
      if (rows > 0) select(std::clamp(target, 0L, rows - 1));
      break;
    }
    case MainKey::clear_filter:
      if (!list_.search_buffer.empty()) {
        list_.search_buffer.clear();
        rebuild_flat_view();
      }
      break;
    case MainKey::open:
      described_for_.reset();  // the editor may change the file, and opening backs it up
      if (const std::optional<view::ViewRow> row = selected_row()) {
        show(row->is_file() ? open_file(*this, std::string(row->path), ui) : toggle_group(*this));
      }
      break;
    case MainKey::fold:
      show(toggle_group(*this));
      break;
    case MainKey::help:
      show(show_help(ui));
      break;
    case MainKey::repaint:
      ui.repaint();
      break;
    case MainKey::quit:
      return false;
  }
  return true;
}

namespace {

// A key typed on the command or search line: Esc empties it, Backspace takes a character off,
// a character goes on; false for any other key.
bool edit_line(std::string& line, int key) {
  namespace keys = common::keys;
  if (key == keys::ESCAPE) {
    line.clear();
  } else if (keys::is_backspace(key)) {
    common::drop_last_char(line);
  } else if (keys::is_typed_character(key)) {
    common::append_utf8(line, static_cast<char32_t>(key));
  } else {
    return false;
  }
  return true;
}

}  // namespace

void Stowly::handle_search_key(int key) {
  if (key == common::keys::ENTER || key == common::keys::ESCAPE) list_.search_mode = false;
  if (edit_line(list_.search_buffer, key)) {
    rebuild_flat_view();
  } else if (key != common::keys::ENTER) {
    return;
  }
  list_.selected = 0;
  list_.page = 0;
}

bool Stowly::handle_command_key(int key, Ui& ui) {
  if (key == common::keys::ESCAPE) list_.command_mode = false;
  if (key != common::keys::ENTER) {
    edit_line(list_.command_buffer, key);
    return true;
  }
  const ParsedCommand parsed = parse_command(list_.command_buffer);
  list_.command_buffer.clear();
  list_.command_mode = false;
  if (parsed.command == nullptr) {
    show({parsed.mistake});
    return true;
  }
  // A command may roll back, restore or open a file: what the description says is read anew.
  described_for_.reset();
  const Reply reply = parsed.command->run(*this, ui, parsed.argument);
  show(reply);
  return !reply.quit;
}

Reply Stowly::show_help(Ui& ui) {
  dialogs::HelpScreen screen(help_lines());
  ui.show_help(screen);
  return {};
}

Reply Stowly::choose_start_folder(Ui& ui) {
  // Choosing a file makes its folder the start folder of the next picker.
  if (const std::optional<std::string> chosen =
          ui.pick_file(list_.config_dir, config_.saved().groups)) {
    list_.config_dir = common::folder_of(*chosen);
  }
  return {};
}

Reply Stowly::reset_start_folder() {
  list_.config_dir = default_picker_folder();
  return {};
}

safety::SourceLookup Stowly::backup_sources() {
  return [this](const std::string& backup,
                const safety::BackupTrailer& trailer) -> std::optional<std::string> {
    common::Result<std::string> source =
        history_.backup_source(backup, trailer.crc32, trailer.size);
    if (!source) return std::nullopt;
    return std::move(*source);
  };
}

}  // namespace app
