#include "store/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

namespace store {

const json::Value DEFAULT_SETTINGS = *json::parse(R"({
  "rollback": true,
  "colors": {"bg": "default", "fg": "default", "highlight": "#cba6f7", "group": "#89b4fa",
             "border": "default"}
})");

ConfigPaths config_paths_for(const std::string& home) {
  ConfigPaths paths;
  paths.config_folder = common::join(common::join(home, ".config"), "stowly");
  paths.config_file = common::join(paths.config_folder, "config.json");
  paths.tracked_file = common::join(paths.config_folder, "tracked.json");
  return paths;
}

common::Result<std::optional<std::string>> migrate_if_needed(const ConfigPaths& paths) {
  using Outcome = common::Result<std::optional<std::string>>;
  if (const auto made = common::make_folders(paths.config_folder); !made) {
    return Outcome::failure("cannot create the configuration folder: " + made.message());
  }
  if (common::exists(paths.config_file) || !common::exists(paths.tracked_file)) {
    return std::optional<std::string>();
  }

  struct stat st {};
  const common::Result<std::string> content = common::read_file(paths.tracked_file, &st);
  if (!content) return Outcome::failure("cannot copy the legacy file: " + content.message());
  // The copy has the legacy file's permissions from the moment it appears: a private file
  // never shows to others, even for an instant.
  if (const auto written = common::replace_file(paths.config_file, *content, st.st_mode & 07777);
      !written) {
    return Outcome::failure("cannot copy the legacy file to config.json: " + written.message());
  }
  return std::optional<std::string>("migrated tracked.json \xE2\x86\x92 config.json!");
}

namespace {

std::string wrong_type(const std::string& where, json::Value::Type wanted, json::Value::Type got) {
  return where + " must be " + json::type_name(wanted) + ", not " + json::type_name(got);
}

// The strings of an array of strings, moved out of it; what is wrong with a value of another
// shape: its own type, or that of its first element that is not a string.
common::Result<FileList> strings_of(json::Value& value, const std::string& where) {
  if (!value.is_array()) {
    return common::Result<FileList>::failure(
        wrong_type(where, json::Value::Type::array, value.type()));
  }
  FileList strings;
  strings.reserve(value.as_array().size());
  for (json::Value& element : value.as_array()) {
    if (!element.is_string()) {
      return common::Result<FileList>::failure(
          wrong_type("every element of " + where, json::Value::Type::string, element.type()));
    }
    strings.push_back(std::move(element.as_string()));
  }
  return strings;
}

}  // namespace

// Stops at the first thing wrong: the text as JSON first, then the keys in the order below.
// A name that comes again takes the later value, in the place of the first.
common::Result<SavedState> parse_config(std::string_view text, const std::string& file_name) {
  const auto fail = [&](const std::string& what) {
    return common::Result<SavedState>::failure(file_name + ": " + what);
  };
  SavedState state;
  common::Result<json::Value> document = json::parse(text);
  if (!document) {
    return fail(document.kind() == common::Failure::beyond_limit
                    ? document.message()
                    : "not valid JSON: " + document.message());
  }
  if (!document->is_object()) {
    return fail(wrong_type("the top level", json::Value::Type::object, document->type()));
  }
  json::Object& top = document->as_object();

  if (json::Value* files = top.find("files")) {
    common::Result<FileList> strings = strings_of(*files, "\"files\"");
    if (!strings) return fail(strings.message());
    state.groups = Groups({{std::string(UNGROUPED), std::move(*strings)}});
  } else if (json::Value* groups = top.find("groups")) {
    if (!groups->is_object()) {
      return fail(wrong_type("\"groups\"", json::Value::Type::object, groups->type()));
    }
    std::vector<Group> read;
    read.reserve(groups->as_object().size());
    for (auto& [name, files] : groups->as_object()) {
      common::Result<FileList> strings = strings_of(files, "the group \"" + name + "\"");
      if (!strings) return fail(strings.message());
      read.push_back({name, std::move(*strings)});
    }
    state.groups = Groups(std::move(read));
  }

  if (json::Value* last_opened = top.find("last_opened")) {
    if (last_opened->is_string()) {
      state.last_opened = std::move(last_opened->as_string());
    } else if (!last_opened->is_null()) {
      return fail(wrong_type("\"last_opened\"", json::Value::Type::string, last_opened->type()));
    }
  }

  if (json::Value* collapsed = top.find("collapsed_groups")) {
    common::Result<FileList> strings = strings_of(*collapsed, "\"collapsed_groups\"");
    if (!strings) return fail(strings.message());
    for (std::string& name : *strings) state.collapsed_groups.insert(std::move(name));
  }

  for (auto [key, field] :
       {std::pair{"sort_mode", &state.sort_mode}, std::pair{"sort_order", &state.sort_order}}) {
    if (json::Value* read = top.find(key)) {
      if (!read->is_string()) {
        return fail(
            wrong_type("\"" + std::string(key) + "\"", json::Value::Type::string, read->type()));
      }
      *field = std::move(read->as_string());
    }
  }

  if (const json::Value* settings = top.find("settings")) {
    if (!settings->is_object()) {
      return fail(wrong_type("\"settings\"", json::Value::Type::object, settings->type()));
    }
    for (const auto& [key, value] : settings->as_object()) state.settings.set(key, value);
    if (const json::Value* colors = settings->as_object().find("colors")) {
      if (!colors->is_object()) {
        return fail(
            wrong_type("\"colors\" in \"settings\"", json::Value::Type::object, colors->type()));
      }
      json::Object merged = DEFAULT_SETTINGS.as_object().find("colors")->as_object();
      for (const auto& [key, value] : colors->as_object()) merged.set(key, value);
      state.settings.set("colors", std::move(merged));
    }
  }
  return state;
}

namespace {

// A content fingerprint, to tell another process's write from our own. It is only ever
// compared within one process, so the standard library's string hash will do.
std::uint64_t fingerprint(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Whether config.json now holds something other than `known`, written by another process or
// by hand. A file gone since counts as nothing newer: what is in memory is all there is, and
// the next save writes it again rather than starting from nothing.
bool changed_since(const ConfigPaths& paths, const DiskVersion& known) {
  if (!common::exists(paths.config_file)) return false;
  const common::Result<std::string> text = common::read_file(paths.config_file);
  if (!text) return true;  // the reload that follows says why
  return known != fingerprint(*text);
}

// Saves from two processes never interleave: each holds this advisory lock on the
// configuration folder, from reading what is on disk to writing its change; closing the
// descriptor releases it. Where the lock cannot be had the save goes on without it.
common::UniqueFd lock_folder(const ConfigPaths& paths) {
  // The folder itself is locked: config.json is replaced by a rename at every save, so a
  // lock on the file would be on a file that is no longer there.
  common::UniqueFd folder(::open(paths.config_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (folder && ::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return folder;
}

}  // namespace

common::Result<SavedState> load_data(const ConfigPaths& paths) {
  ConfigFile file(paths);
  if (const common::Status loaded = file.load(); !loaded) return loaded.error();
  return std::move(file).saved();
}

std::string config_text(const SavedState& state) {
  // Made whole from the groups, whose names are already all different.
  std::vector<json::Object::Member> groups;
  groups.reserve(state.groups.size());
  for (const Group& group : state.groups) {
    groups.emplace_back(group.name, json::Array(group.files.begin(), group.files.end()));
  }
  json::Array collapsed(state.collapsed_groups.begin(), state.collapsed_groups.end());

  json::Object top;
  top.set("groups", json::Object(std::move(groups)));
  top.set("last_opened",
          state.last_opened ? json::Value(*state.last_opened) : json::Value(nullptr));
  top.set("collapsed_groups", std::move(collapsed));
  top.set("sort_mode", state.sort_mode);
  top.set("sort_order", state.sort_order);
  top.set("settings", state.settings);
  // Moved in: a Value made from `top` by copy would copy every group once more.
  return json::write(json::Value(std::move(top)));
}

common::Result<DiskVersion> save_data(const ConfigPaths& paths, const SavedState& state) {
  if (const auto made = common::make_folders(paths.config_folder); !made) return made.error();
  const std::string text = config_text(state);
  if (const auto written = common::replace_file(paths.config_file, text); !written) {
    return written.error();
  }
  return DiskVersion(fingerprint(text));
}

ConfigFile::ConfigFile(ConfigPaths paths) : paths_(std::move(paths)) {}

common::Status ConfigFile::load() {
  struct stat st {};
  if (::stat(paths_.config_file.c_str(), &st) != 0) {
    // Only a file that is really not there means a first start; anything else would let the
    // first change overwrite a configuration that merely could not be reached.
    if (errno != ENOENT)
      return common::Status::failure(common::os_error(paths_.config_file, errno));
    saved_ = SavedState();
    disk_.reset();
    return {};
  }
  common::Result<std::string> text = common::read_file(paths_.config_file);
  if (!text) return text.error();
  common::Result<SavedState> state = parse_config(*text, paths_.config_file);
  if (!state) return state.error();
  saved_ = std::move(*state);
  disk_ = fingerprint(*text);
  return {};
}

common::Status ConfigFile::save() {
  common::Result<DiskVersion> written = save_data(paths_, saved_);
  if (!written) return common::Status::failure("save failed: " + written.message());
  disk_ = *written;
  return {};
}

ConfigFile::Changed ConfigFile::change(const std::function<bool(SavedState&)>& edit) {
  // Made first so that a folder removed meanwhile can still be locked. One that cannot be
  // made leaves the change unlocked, and its save, which makes it again, says why it failed:
  // that is the failure to show, so this one is passed over.
  (void)common::make_folders(paths_.config_folder);
  const common::UniqueFd lock = lock_folder(paths_);
  Changed changed;
  if (changed_since(paths_, disk_)) {
    if (const common::Status loaded = load(); !loaded) {
      // Never written over: it holds an edit of the user's that they can still mend.
      edit(saved_);
      changed.said =
          common::Status::failure("config.json not saved: it does not load: " + loaded.message());
      return changed;
    }
    changed.read_in = true;
  }
  if (edit(saved_)) changed.said = save();
  return changed;
}

}  // namespace store
