#include "app/stowly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "common/files.h"
#include "common/keys.h"
#include "common/paths.h"
#include "common/signals.h"
#include "common/text.h"
#include "dialogs/history_screen.h"
#include "safety/backup.h"
#include "safety/diff.h"
#include "safety/editor.h"
#include "safety/sudo.h"
#include "safety/write_back.h"
#include "store/group_ops.h"
#include "view/file_info.h"
#include "view/paging.h"

namespace app {

namespace {

Places default_places() {
  common::Result<std::string> home = common::home_folder();
  if (!home) throw common::StartupError(home.message());
  Places places;
  places.home = std::move(*home);
  return places;
}

view::Sorting sorting_of(const store::SavedState& saved) {
  return view::sorting(saved.sort_mode, saved.sort_order);
}

// A content beyond what a diff reads (safety::MAX_COMPARED).
std::string too_large_to_show(const std::string& name) {
  return "diff failed: " + name + " is too large to show (over 64 MiB)";
}

}  // namespace

Stowly::Stowly() : Stowly(default_places()) {}

Stowly::Stowly(Places places)
    : places_(std::move(places)),
      paths_(store::config_paths_for(places_.home)),
      history_(
          places_.history_store.empty() ? history::store_path(places_.home) : places_.history_store,
          {}, places_.history_library) {
  list_.config_dir = default_picker_folder();
  migrate_if_needed();
  // Before loading: an interrupted restore may have been of config.json itself.
  finish_interrupted_writes();
  load_data();
  rebuild_flat_view();
}

std::string Stowly::journal_folder() const {
  return common::join(common::folder_of(history_.path()), "journal");
}

void Stowly::finish_interrupted_writes() {
  const std::vector<safety::Finished> finished = safety::finish_interrupted(
      journal_folder(),
      [this](const safety::JournalEntry& entry) -> common::Result<safety::ReopenedContent> {
        if (!entry.source.backup.empty()) {
          return safety::reopen_backup(entry.path, entry.source, backup_sources());
        }
        common::Result<std::string> content = history_.read(entry.source.commit, entry.path);
        if (!content) return content.error();
        auto bytes = std::make_shared<std::string>(std::move(*content));
        return safety::ReopenedContent{bytes->size(), [bytes](const safety::ContentSink& put) {
                                         return put(bytes->data(), bytes->size());
                                       }};
      });
  for (const safety::Finished& done : finished) {
    const std::string name = common::base_name(done.path);
    std::string said = done.status ? "finished restoring " + name + " after an interruption"
                                   : "could not finish restoring " + name +
                                         " after an interruption: " + done.status.message();
    if (list_.popup_message && !list_.popup_message->empty()) {
      said = *list_.popup_message + "; " + said;
    }
    list_.popup_message = std::move(said);
  }
}

// ---------------------------------------------------------------------------------------
// Configuration file

void Stowly::migrate_if_needed() {
  common::Result<std::optional<std::string>> migrated = store::migrate_if_needed(paths_);
  if (!migrated) throw common::StartupError(migrated.message());
  if (*migrated) list_.popup_message = std::move(*migrated);
}

void Stowly::load_data() {
  common::Result<store::LoadedConfig> loaded = store::load_config(paths_);
  if (!loaded) throw common::StartupError(loaded.message());
  saved_ = std::move(loaded->state);
  disk_ = loaded->version;
}

Reply Stowly::save_data() {
  common::Result<store::DiskVersion> written = store::save_data(paths_, saved_);
  if (!written) return {"save failed: " + written.message()};
  disk_ = *written;
  return {};
}

common::Status Stowly::reload_config() {
  common::Result<store::LoadedConfig> loaded = store::load_config(paths_);
  // What is on disk stays unknown to us, so the next change looks at it again.
  if (!loaded) return loaded.error();
  saved_ = std::move(loaded->state);
  disk_ = loaded->version;
  rebuild_flat_view();
  return {};
}

Reply Stowly::change(const std::function<bool(store::SavedState&)>& edit, bool rebuild) {
  // Made first so that a folder removed meanwhile can still be locked. One that cannot be
  // made leaves the change unlocked, and its save, which makes it again, says why it failed.
  [[maybe_unused]] const common::Status folder = common::make_folders(paths_.config_folder);
  const store::ConfigLock lock(paths_);
  Reply reply;
  if (store::changed_since(paths_, disk_)) {
    if (const common::Status reloaded = reload_config(); !reloaded) {
      // Never written over: it holds an edit of the user's that they can still mend.
      edit(saved_);
      if (rebuild) rebuild_flat_view();
      return {"config.json not saved: it does not load: " + reloaded.message()};
    }
  }
  if (edit(saved_)) reply = save_data();
  if (rebuild) rebuild_flat_view();
  return reply;
}

void Stowly::show(const Reply& reply) {
  if (!reply.message.empty()) list_.popup_message = reply.message;
}

// ---------------------------------------------------------------------------------------
// List view

void Stowly::rebuild_flat_view() {
  list_.flat_view = view::build_rows(saved_.groups, saved_.collapsed_groups, list_.search_buffer,
                                     sorting_of(saved_));
  ++rows_built_;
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
    for (const store::Group& group : saved_.groups) {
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
    if (const store::FileList* files = saved_.groups.find(row->group)) {
      group.files = files->size();
      if (!query.empty()) group.hidden = group.files - view::files_kept(row->group, *files, query);
    }
    described.selected = std::move(group);
    return;
  }
  const std::string path(row->path);
  view::FileFacts file;
  file.path = view::home_as_tilde(path, places_.home);
  file.missing = !common::exists(path);
  if (const std::optional<safety::BackupSeen> backup =
          safety::look_at_backup(path, places_.backup_folder, backup_sources())) {
    file.backup_time = view::format_time(static_cast<std::time_t>(backup->written));
    file.backup_of_another_file = backup->of_another_file;
  }
  // No store yet: nothing to count, and no reason to load the library that reads one.
  if (common::exists(history_.path())) {
    std::int64_t last = 0;
    const common::Status walked =
        history_.for_each_version(path, [&](const history::Version& version) {
          if (file.versions++ == 0) last = version.time;
          return true;
        });
    if (!walked && walked.kind() != common::Failure::not_found) file.history_unreadable = true;
    if (file.versions > 0)
      file.last_version_time = view::format_time(static_cast<std::time_t>(last));
  }
  described.selected = std::move(file);
}

void Stowly::draw(Ui& ui) {
  const ScreenSize size = ui.size();
  view::RowStatus status;
  ui.show(view::main_screen_frame(
      saved_, list_, size.height, size.width,
      [&status](const std::string& path) { return status.exists(path); },
      [&status](const std::string& path) { return status.info(path); }));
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

common::Result<std::string> Stowly::selected_file() {
  const std::optional<view::ViewRow> row = selected_row();
  if (!row) return common::Result<std::string>::failure("nothing selected");
  if (!row->is_file()) return common::Result<std::string>::failure("select a file first");
  return std::string(row->path);
}

// ---------------------------------------------------------------------------------------
// Main loop

void Stowly::run(Ui& ui) {
  const store::json::Value* chosen = saved_.settings.find("colors");
  if (chosen == nullptr || !chosen->is_object()) {
    chosen = store::DEFAULT_SETTINGS.as_object().find("colors");
  }
  ui.start(chosen->as_object());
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
    return true;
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
  view::Selection selection{list_.selected, list_.page};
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
      selection = view::move_down(selection, list_.flat_view.size(), list_.items_per_page);
      break;
    case MainKey::up:
      selection = view::move_up(selection, list_.items_per_page);
      break;
    case MainKey::open:
      described_for_.reset();  // the editor may change the file, and opening backs it up
      if (const std::optional<view::ViewRow> row = selected_row()) {
        show(row->is_file() ? open_file(std::string(row->path), ui) : toggle_group());
      }
      break;
    case MainKey::fold:
      show(toggle_group());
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
  list_.selected = selection.selected;
  list_.page = selection.page;
  return true;
}

bool Stowly::handle_command_key(int key, Ui& ui) {
  namespace keys = common::keys;
  if (key == keys::ENTER) return handle_command(ui);
  if (key == keys::ESCAPE) {
    list_.command_mode = false;
    list_.command_buffer.clear();
  } else if (keys::is_backspace(key)) {
    common::drop_last_char(list_.command_buffer);
  } else if (keys::is_typed_character(key)) {
    common::append_utf8(list_.command_buffer, static_cast<char32_t>(key));
  }
  return true;
}

void Stowly::handle_search_key(int key) {
  namespace keys = common::keys;
  std::string& search = list_.search_buffer;
  if (key == keys::ENTER) {
    list_.search_mode = false;
  } else if (key == keys::ESCAPE) {
    list_.search_mode = false;
    search.clear();
    rebuild_flat_view();
  } else if (keys::is_backspace(key)) {
    common::drop_last_char(search);
    rebuild_flat_view();
  } else if (keys::is_typed_character(key)) {
    common::append_utf8(search, static_cast<char32_t>(key));
    rebuild_flat_view();
  } else {
    return;
  }
  list_.selected = 0;
  list_.page = 0;
}

// ---------------------------------------------------------------------------------------
// Command line

bool Stowly::handle_command(Ui& ui) {
  const ParsedCommand parsed = parse_command(list_.command_buffer);
  list_.command_buffer.clear();
  list_.command_mode = false;
  if (parsed.command == nullptr) return true;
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

Reply Stowly::open_last(Ui& ui) {
  const std::optional<std::string>& last = saved_.last_opened;
  if (!last || last->empty() || !common::exists(*last)) return {};
  return open_file(*last, ui);
}

Reply Stowly::choose_start_folder(Ui& ui) {
  // Choosing a file makes its folder the start folder of the next picker.
  if (const std::optional<std::string> chosen = ui.pick_file(list_.config_dir)) {
    list_.config_dir = common::folder_of(*chosen);
  }
  return {};
}

Reply Stowly::reset_start_folder() {
  list_.config_dir = default_picker_folder();
  return {};
}

Reply Stowly::sort_by(const std::string& mode) {
  if (!is_sort_mode(mode)) return {};
  return change([&](store::SavedState& saved) {
    saved.sort_mode = mode;
    return true;
  });
}

Reply Stowly::reverse_order() {
  return change([](store::SavedState& saved) {
    saved.sort_order = saved.sort_order == "asc" ? "desc" : "asc";
    return true;
  });
}

Reply Stowly::roll_back_selected(Ui& ui) {
  const common::Result<std::string> path = selected_file();
  if (!path) return {path.message()};
  if (safety::access_of(*path) == safety::Access::root_only) return {safety::keeps_no_copy(*path)};
  return ask_and_roll_back(*path, ui);
}

Reply Stowly::ask_and_roll_back(const std::string& path, Ui& ui) {
  if (!ui.confirm("rollback " + common::base_name(path) + "?")) return {"rollback cancelled"};
  return rollback(path, ui);
}

Reply Stowly::diff_selected(Ui& ui) {
  const common::Result<std::string> path = selected_file();
  if (!path) return {path.message()};
  if (safety::access_of(*path) == safety::Access::root_only) return {safety::keeps_no_copy(*path)};
  const auto refused = [&](const common::Error& error) -> Reply {
    if (error.kind == common::Failure::cancelled) return {"diff cancelled"};
    if (error.kind == common::Failure::beyond_limit) {
      return {too_large_to_show(common::base_name(*path))};
    }
    return {"diff failed: " + error.message};
  };
  common::Result<safety::OpenBackup> backup =
      safety::open_backup(*path, places_.backup_folder, backup_sources());
  if (!backup) {
    if (backup.kind() == common::Failure::not_found) return {backup.message()};
    return refused(backup.error());
  }
  // Its `r` rolls back: a link another user planted is refused here already.
  if (const common::Status links = common::check_links(*path); !links) {
    return refused(links.error());
  }
  const safety::Progress progress = ui.progress(common::base_name(*path));
  common::Result<safety::BackupContent> before =
      safety::read_backup(*backup, safety::MAX_COMPARED, progress);
  if (!before) return refused(before.error());
  // A file gone since its backup reads as empty: all of the backup is removed.
  common::Result<std::string> now = safety::read_compared_file(*path);
  if (!now) return refused(now.error());
  common::Result<safety::Comparison> compared =
      safety::diff_contents(std::move(before->content), std::move(*now), progress);
  if (!compared) return refused(compared.error());
  switch (compared->outcome) {
    case safety::Comparison::Outcome::equal:
      return {"no changes since the backup"};
    case safety::Comparison::Outcome::binary:
      return {"binary files differ"};
    case safety::Comparison::Outcome::too_different:
      return {"the files differ too much to show"};
    case safety::Comparison::Outcome::differ:
      break;
  }
  const std::string written =
      before->written ? view::format_time(static_cast<std::time_t>(*before->written)) : "unknown";
  dialogs::DiffScreen screen(*path, "backup " + written, "now", compared->diff);
  if (ui.show_diff(screen) == dialogs::DiffScreen::Action::roll_back) {
    return ask_and_roll_back(*path, ui);
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Group and file operations

Reply Stowly::add_config(Ui& ui, const std::string& group) {
  const std::optional<std::string> chosen = ui.pick_file(list_.config_dir);
  if (!chosen) return {};
  bool tracked = false;
  Reply reply = change([&](store::SavedState& saved) {
    tracked = store::add_path(saved.groups, *chosen, group) == store::AddOutcome::already_tracked;
    return !tracked;
  });
  if (tracked) return {"already tracked!"};
  if (const common::Status kept = record_version(*chosen, history::Event::added);
      !kept && reply.message.empty()) {
    return {"no history of " + common::base_name(*chosen) + ": " + kept.message()};
  }
  return reply;
}

Reply Stowly::remove_config() {
  const std::optional<view::ViewRow> row = selected_row();
  if (!row || !row->is_file()) return {};
  // Copied: the row points into the groups that the change edits or a reload replaces.
  const std::string path(row->path);
  const std::string group(row->group);
  bool gone = false;
  Reply reply = change([&](store::SavedState& saved) {
    gone = !store::remove_path(saved.groups, path, group);
    return !gone;
  });
  if (gone) reply = changed_elsewhere(path);
  const long moved = view::selection_after_remove(list_.selected, list_.flat_view.size());
  if (moved != list_.selected) {
    list_.selected = moved;
    list_.page = view::page_of(moved, list_.items_per_page);
  }
  return reply;
}

Reply Stowly::add_group(const std::string& name) {
  return change([&](store::SavedState& saved) { return store::add_group(saved.groups, name); });
}

Reply Stowly::remove_group(const std::string& name) {
  return change([&](store::SavedState& saved) { return store::remove_group(saved.groups, name); });
}

Reply Stowly::move_to_group(const std::string& name) {
  const std::optional<view::ViewRow> row = selected_row();
  if (!row || !row->is_file()) return {};
  const std::string path(row->path);
  const std::string group(row->group);
  // Another window may have moved or removed the file since this one showed it: acting on
  // the groups read back in would then track it twice, or again.
  bool gone = false;
  Reply reply = change([&](store::SavedState& saved) {
    gone = !store::move_path(saved.groups, path, group, name);
    return !gone;
  });
  if (gone) return changed_elsewhere(path);
  return reply;
}

Reply Stowly::changed_elsewhere(const std::string& path) {
  return {common::base_name(path) + " was changed in another window"};
}

Reply Stowly::toggle_group() {
  const std::optional<view::ViewRow> row = selected_row();
  if (!row || !row->is_group()) return {};
  const std::string group(row->group);
  return change([&](store::SavedState& saved) {
    store::toggle_collapsed(saved.collapsed_groups, group);
    return true;
  });
}

// ---------------------------------------------------------------------------------------
// Backups, rollback and the editor

common::Status Stowly::save_backup(const std::string& path, const safety::Progress& progress) {
  if (!safety::backups_enabled(saved_.settings)) return {};
  // A file that is not there yet has nothing to lose.
  if (!common::exists(path)) return {};
  return safety::save_backup(path, places_.backup_folder, progress);
}

Reply Stowly::rollback(const std::string& path, Ui& ui) {
  const safety::Progress progress = ui.progress(common::base_name(path));
  // What the file holds now may be found nowhere else (written by another program since it
  // was opened): it is kept before it is replaced, whatever the backups setting.
  const auto keep_first = [&]() -> common::Status {
    const common::Status kept = keep_version(path, history::Event::before_rollback, progress);
    // The history keeps no file that large at all, or cannot be loaded: refusing would leave
    // it without any rollback, which it had before the history existed.
    if (kept || kept.kind() == common::Failure::beyond_limit ||
        kept.message().starts_with(history::UNAVAILABLE)) {
      return {};
    }
    if (kept.kind() == common::Failure::cancelled) return kept;
    return common::Status::failure("the content now could not be kept first: " + kept.message());
  };
  const common::Status restored =
      safety::rollback(path, places_.backup_folder, progress, backup_sources(), journal_folder(),
                       keep_first, write_back_for(path, ui));
  if (!restored) {
    switch (restored.kind()) {
      case common::Failure::not_found:
        return {restored.message()};
      case common::Failure::cancelled:
        return {"rollback cancelled"};
      default:
        return {"rollback failed: " + restored.message()};
    }
  }
  // The restored content is a version of its own. A failure here loses nothing: it is on disk
  // and in the backup.
  [[maybe_unused]] const common::Status kept = keep_version(path, history::Event::rolled_back);
  return reload_after_restore(path, {"rolled back " + common::base_name(path) + "!"});
}

Reply Stowly::reload_after_restore(const std::string& path, Reply done) {
  // Restoring our own configuration file changes what we hold in memory: take it back in,
  // or the next save would undo the restore.
  if (common::same_file(path, paths_.config_file)) {
    if (const common::Status reloaded = reload_config(); !reloaded) {
      return {"config.json not reloaded: " + reloaded.message()};
    }
  }
  return done;
}

Reply Stowly::log_selected(Ui& ui) {
  const common::Result<std::string> path = selected_file();
  if (!path) return {path.message()};
  if (safety::access_of(*path) == safety::Access::root_only) return {safety::keeps_no_copy(*path)};
  const std::string name = common::base_name(*path);
  std::string unreadable;
  common::Result<std::vector<history::Version>> versions = history_.versions(*path, &unreadable);
  if (!versions) {
    if (versions.kind() == common::Failure::not_found) return {"no history of " + name};
    if (versions.message().starts_with(history::UNAVAILABLE)) return {versions.message()};
    return {"history unreadable: " + versions.message()};
  }
  if (versions->empty()) {
    if (!unreadable.empty()) return {"history unreadable: " + unreadable};
    return {"no history of " + name};
  }
  dialogs::HistoryScreen screen(
      *path, std::move(*versions),
      [&](const history::Version& version) { return count_lines(*path, version, ui); },
      std::move(unreadable));
  for (;;) {
    const dialogs::HistoryScreen::Action action = ui.show_history(screen);
    if (action == dialogs::HistoryScreen::Action::back) return {};
    const history::Version chosen = screen.selected_version();
    if (action == dialogs::HistoryScreen::Action::restore) {
      return ask_and_restore(*path, chosen, ui);
    }
    common::Result<std::string> content = history_.read(chosen.commit, *path);
    if (!content) return {"history unreadable: " + content.message()};
    std::string before;
    std::string after;
    std::string from;
    std::string to;
    if (action == dialogs::HistoryScreen::Action::diff_with_now) {
      common::Result<std::string> now = safety::read_compared_file(*path);
      if (!now) {
        if (now.kind() == common::Failure::beyond_limit) {
          return {too_large_to_show(name)};
        }
        return {"diff failed: " + now.message()};
      }
      before = std::move(*content);
      after = std::move(*now);
      from = dialogs::version_time(chosen);
      to = "now";
    } else {
      // The first version has nothing before it: all its lines are added.
      if (const history::Version* previous = screen.previous_version()) {
        common::Result<std::string> older = history_.read(previous->commit, *path);
        if (!older) return {"history unreadable: " + older.message()};
        before = std::move(*older);
        from = dialogs::version_time(*previous);
      } else {
        from = "nothing";
      }
      after = std::move(*content);
      to = dialogs::version_time(chosen);
    }
    common::Result<safety::Diff> diff =
        compare_for_history(std::move(before), std::move(after), ui, name);
    if (!diff) return {diff.message()};
    dialogs::DiffScreen shown(*path, from, to, *diff, "restore");
    if (ui.show_diff(shown) == dialogs::DiffScreen::Action::roll_back) {
      return ask_and_restore(*path, chosen, ui);
    }
  }
}

std::optional<history::LineFigures> Stowly::count_lines(const std::string& path,
                                                        const history::Version& version, Ui& ui) {
  common::Result<history::Change> change = history_.read_change(version.commit, path);
  if (!change) return std::nullopt;
  // The diff screens' own engine, so the figures agree with what a diff shows.
  common::Result<safety::Comparison> compared = safety::diff_contents(
      std::move(change->before), std::move(change->after), ui.progress(common::base_name(path)));
  if (!compared) return std::nullopt;
  history::LineFigures figures;
  switch (compared->outcome) {
    case safety::Comparison::Outcome::equal:
      break;
    case safety::Comparison::Outcome::binary:
      figures.binary = true;
      break;
    case safety::Comparison::Outcome::too_different:
      return std::nullopt;
    case safety::Comparison::Outcome::differ:
      figures.added = static_cast<std::uint64_t>(compared->diff.added);
      figures.removed = static_cast<std::uint64_t>(compared->diff.removed);
      break;
  }
  history_.keep_figures(version.commit, figures);
  return figures;
}

common::Result<safety::Diff> Stowly::compare_for_history(std::string before, std::string after,
                                                         Ui& ui, const std::string& name) {
  using Failed = common::Result<safety::Diff>;
  common::Result<safety::Comparison> compared =
      safety::diff_contents(std::move(before), std::move(after), ui.progress(name));
  if (!compared) {
    if (compared.kind() == common::Failure::cancelled) return Failed::failure("diff cancelled");
    if (compared.kind() == common::Failure::beyond_limit) {
      return Failed::failure(too_large_to_show(name));
    }
    return Failed::failure("diff failed: " + compared.message());
  }
  switch (compared->outcome) {
    case safety::Comparison::Outcome::equal:
      return safety::Diff{};  // an empty screen: nothing changed between the two
    case safety::Comparison::Outcome::binary:
      return Failed::failure("binary files differ");
    case safety::Comparison::Outcome::too_different:
      return Failed::failure("the files differ too much to show");
    case safety::Comparison::Outcome::differ:
      break;
  }
  return std::move(compared->diff);
}

Reply Stowly::ask_and_restore(const std::string& path, const history::Version& version, Ui& ui) {
  const std::string when = dialogs::version_time(version);
  if (!ui.confirm("restore " + common::base_name(path) + " to " + when + "?")) {
    return {"restore cancelled"};
  }
  return restore_version(path, version, ui);
}

Reply Stowly::restore_version(const std::string& path, const history::Version& version, Ui& ui) {
  const auto failed = [](const std::string& cause) -> Reply {
    return {"restore failed: " + cause};
  };
  // Read whole and checked by the store before the file is touched.
  common::Result<std::string> content = history_.read(version.commit, path);
  if (!content) return failed(content.message());
  // What is there now is kept first, so this restore can be undone from the same screen;
  // asking the history for a version asks for that, whatever the backups setting.
  if (const common::Status kept = keep_version(path, history::Event::before_restore);
      !kept && kept.kind() != common::Failure::beyond_limit) {
    return failed("the content now could not be kept first: " + kept.message());
  }
  const std::string& bytes = *content;
  const common::Status written = write_back_for(path, ui)(
      path, bytes.size(), std::nullopt,
      [&](const safety::ContentSink& put) { return put(bytes.data(), bytes.size()); },
      safety::Journal{journal_folder(), safety::ContentSource{{}, 0, 0, version.commit}});
  if (!written) return failed(written.message());
  [[maybe_unused]] const common::Status restored = keep_version(path, history::Event::restored);
  return reload_after_restore(path, {"restored " + common::base_name(path) + " to " +
                                     dialogs::version_time(version) + "!"});
}

common::Status Stowly::record_version(const std::string& path, history::Event event,
                                      const safety::Progress& progress) {
  if (!safety::backups_enabled(saved_.settings)) return {};
  return keep_version(path, event, progress);
}

common::Status Stowly::keep_version(const std::string& path, history::Event event,
                                    const safety::Progress& progress) {
  const common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return {};
    return common::Status::failure(common::os_error(path, errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return common::Status::failure(common::os_error(path, errno));
  if (!S_ISREG(info.st_mode)) return common::Status::failure(path + ": not a regular file");
  common::Result<history::Outcome> kept =
      history_.record_from(path, file.get(), event, std::nullopt, progress);
  if (!kept) return kept.error();
  return {};
}

safety::WriteBack Stowly::write_back_for(const std::string& path, Ui& ui) const {
  if (safety::access_of(path) != safety::Access::through_sudo) {
    return [](const std::string& file, std::uint64_t size, std::optional<mode_t> mode,
              const safety::ContentWriter& write, const std::optional<safety::Journal>& journal) {
      return safety::write_back(file, size, mode, write, journal);
    };
  }
  const std::string program =
      places_.own_program.empty() ? safety::own_program() : places_.own_program;
  return [program, &ui](const std::string& file, std::uint64_t size, std::optional<mode_t>,
                        const safety::ContentWriter& write,
                        const std::optional<safety::Journal>&) -> common::Status {
    const common::Result<std::string> sudo = safety::find_program("sudo");
    if (!sudo) {
      return common::Status::failure(common::base_name(file) +
                                     " is not writable by you, and sudo is not installed");
    }
    // sudo may ask for a password: the terminal is its own meanwhile.
    return ui.with_terminal(
        [&] { return safety::sudo_write_back(*sudo, program, file, size, write); });
  };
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

Reply Stowly::open_file(std::string path, Ui& ui) {
  // A file the user may not write is edited through sudo, with the editor run as the user;
  // one that only root may read is never copied into anything of the user's.
  const safety::Access access = safety::access_of(path);
  std::optional<safety::SudoEdit> through_sudo;
  if (access != safety::Access::direct) {
    common::Result<safety::SudoEdit> ready = safety::prepare_sudo_edit(path, safety::editor_name());
    if (!ready) return {ready.message()};
    if (access == safety::Access::root_only && !ui.confirm(safety::edit_without_backup(path))) {
      return {"edit cancelled"};
    }
    through_sudo = std::move(*ready);
  }
  const bool copied = access != safety::Access::root_only;
  // One progress line for the backup and the record after it, so that what was typed ahead
  // of it is handed to the editor once, and what was typed at it never is.
  const safety::Progress progress = ui.progress(common::base_name(path));
  const common::Status backup = copied ? save_backup(path, progress) : common::Status();
  // Otherwise best effort by design: a failure must never keep the user from editing.
  if (!backup && backup.kind() == common::Failure::cancelled) return {"opening cancelled"};
  const common::Status kept =
      copied ? record_version(path, history::Event::before_edit, progress) : common::Status();
  if (!kept && kept.kind() == common::Failure::cancelled) return {"opening cancelled"};
  if (copied && backup && safety::backups_enabled(saved_.settings) && common::exists(path)) {
    // Remembered beside the history, so the backup is known even where /tmp keeps no
    // attribute to name its file.
    const std::string backup_path = safety::backup_path_for(path, places_.backup_folder);
    if (const std::optional<safety::BackupTrailer> trailer = safety::backup_trailer(backup_path)) {
      [[maybe_unused]] const common::Status noted =
          history_.note_backup(backup_path, path, trailer->crc32, trailer->size);
    }
  }
  // A signal that stopped the backup ends the program here, before the editor starts.
  common::check_termination();
  const std::string editor = safety::editor_name();
  const bool editing_config = common::same_file(path, paths_.config_file);
  common::Status edited_through_sudo;
  if (through_sudo) {
    edited_through_sudo = ui.with_terminal([&] { return safety::sudo_edit(*through_sudo, path); });
  } else {
    [[maybe_unused]] const common::Status ran = ui.run_program(
        editor, path,
        [&editor](const common::Status& failure) { return failure_prompt(failure, editor); });
  }
  common::check_termination();
  // Equal to the version kept before: nothing is written.
  const common::Status edited =
      copied ? record_version(path, history::Event::after_edit) : common::Status();

  // The user edited the very file we would otherwise overwrite from memory: take their
  // version, or leave it exactly as they left it when it no longer loads.
  if (editing_config) {
    if (const common::Status reloaded = reload_config(); !reloaded) {
      saved_.last_opened = std::move(path);
      return {"config.json not reloaded: " + reloaded.message()};
    }
  }
  // Only last_opened changes: the rows stay as they are until the next rebuild.
  Reply reply = change(
      [&](store::SavedState& saved) {
        saved.last_opened = path;
        return true;
      },
      false);
  // sudo refused (a rule, a wrong password, an interrupt at its prompt): the file is as it was.
  if (!edited_through_sudo) {
    return {common::base_name(path) + " not edited: " + edited_through_sudo.message()};
  }
  // The editor was started all the same; what the user must know first is that this edit
  // cannot be undone, from /tmp nor from the history.
  if (!backup && !kept) {
    return {"no backup of " + common::base_name(path) + ": " + backup.message()};
  }
  // A lock file in the way stops every record after it too: that is never left unsaid.
  for (const common::Status* record : {&kept, &edited}) {
    if (!*record && record->message().starts_with(history::NOT_RECORDED) && reply.message.empty()) {
      return {record->message()};
    }
  }
  return reply;
}

std::string failure_prompt(const common::Status& run, const std::string& editor) {
  if (run.kind() == common::Failure::not_found) {
    return "error: editor '" + editor + "' not found. press enter...";
  }
  return "error opening file: " + run.message() + ". press enter...";
}

}  // namespace app
