#include "store/config.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/paths.h"
#include "common/files.h"

namespace store {

namespace {

json::Object default_colors() {
  json::Object colors;
  colors.set("bg", "default");
  colors.set("fg", "default");
  colors.set("highlight", "#cba6f7");
  colors.set("group", "#89b4fa");
  colors.set("border", "default");
  return colors;
}

json::Value make_default_settings() {
  json::Object settings;
  settings.set("rollback", true);
  settings.set("colors", default_colors());
  return settings;
}

// What the loader found wrong; it unwinds the decoding to parse_config, which gives it back
// as a failure.
struct Refusal {
  std::string message;
};

class Loader {
 public:
  explicit Loader(std::string file_name) : file_(std::move(file_name)) {}

  [[noreturn]] void fail(const std::string& what) const { throw Refusal{file_ + ": " + what}; }

  void expect(const json::Value& value, json::Value::Type type, const std::string& where) const {
    if (value.type() != type) {
      fail(where + " must be " + json::type_name(type) + ", not " + json::type_name(value.type()));
    }
  }

  // Moves the strings out of the parsed document, which is not needed afterwards.
  FileList strings(json::Value& value, const std::string& where) const {
    expect(value, json::Value::Type::array, where);
    FileList out;
    out.reserve(value.as_array().size());
    for (json::Value& element : value.as_array()) {
      if (!element.is_string()) expect(element, json::Value::Type::string, "every element of " + where);
      out.push_back(std::move(element.as_string()));
    }
    return out;
  }

 private:
  std::string file_;
};

}  // namespace

const json::Value DEFAULT_SETTINGS = make_default_settings();

Groups SavedState::start_groups() {
  Groups groups;
  groups.get_or_add(UNGROUPED);
  return groups;
}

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

  const common::Result<std::string> content = common::read_file(paths.tracked_file);
  if (!content) return Outcome::failure("cannot copy the legacy file: " + content.message());
  // The copy has the legacy file's permissions from the moment it appears: a private file
  // never shows to others, even for an instant.
  struct stat st {};
  const std::optional<mode_t> mode = ::stat(paths.tracked_file.c_str(), &st) == 0
                                         ? std::optional<mode_t>(st.st_mode & 07777)
                                         : std::nullopt;
  if (const auto written = common::replace_file(paths.config_file, *content, mode); !written) {
    return Outcome::failure("cannot copy the legacy file to config.json: " + written.message());
  }
  return std::optional<std::string>(MIGRATED_MESSAGE);
}

namespace {

// Throws Refusal at the first thing wrong.
SavedState decode(std::string_view text, const std::string& file_name) {
  const Loader loader(file_name);
  common::Result<json::Value> document = json::parse(text);
  if (!document) {
    loader.fail(document.kind() == common::Failure::beyond_limit ? document.message()
                                                                 : "not valid JSON: " + document.message());
  }
  loader.expect(*document, json::Value::Type::object, "the top level");
  json::Object& top = document->as_object();

  SavedState state;
  if (json::Value* files = top.find("files")) {
    state.groups = Groups();
    state.groups.get_or_add(UNGROUPED) = loader.strings(*files, "\"files\"");
  } else if (json::Value* groups = top.find("groups")) {
    loader.expect(*groups, json::Value::Type::object, "\"groups\"");
    state.groups = Groups();
    for (auto& [name, list] : groups->as_object()) {
      state.groups.get_or_add(name) = loader.strings(list, "the group \"" + name + "\"");
    }
  }

  if (const json::Value* last = top.find("last_opened"); last && !last->is_null()) {
    loader.expect(*last, json::Value::Type::string, "\"last_opened\"");
    state.last_opened = last->as_string();
  }

  if (json::Value* collapsed = top.find("collapsed_groups")) {
    for (std::string& name : loader.strings(*collapsed, "\"collapsed_groups\"")) {
      state.collapsed_groups.insert(std::move(name));
    }
  }

  for (auto [key, field] : {std::pair{"sort_mode", &state.sort_mode}, std::pair{"sort_order", &state.sort_order}}) {
    if (const json::Value* value = top.find(key)) {
      loader.expect(*value, json::Value::Type::string, std::string("\"") + key + "\"");
      *field = value->as_string();
    }
  }

  if (const json::Value* settings = top.find("settings")) {
    loader.expect(*settings, json::Value::Type::object, "\"settings\"");
    for (const auto& [key, value] : settings->as_object()) state.settings.set(key, value);
    if (const json::Value* colors = settings->as_object().find("colors")) {
      loader.expect(*colors, json::Value::Type::object, "\"colors\" in \"settings\"");
      json::Object merged = default_colors();
      for (const auto& [key, value] : colors->as_object()) merged.set(key, value);
      state.settings.set("colors", std::move(merged));
    }
  }
  return state;
}

}  // namespace

common::Result<SavedState> parse_config(std::string_view text, const std::string& file_name) {
  try {
    return decode(text, file_name);
  } catch (const Refusal& refusal) {
    return common::Result<SavedState>::failure(refusal.message);
  }
}


common::Result<SavedState> load_data(const ConfigPaths& paths) {
  struct stat st {};
  if (::stat(paths.config_file.c_str(), &st) != 0) {
    // Only a file that is really not there means a first start; anything else would let the
    // first change overwrite a configuration that merely could not be reached.
    if (errno == ENOENT) return SavedState{};
    return common::Result<SavedState>::failure(common::os_error(paths.config_file, errno));
  }
  const common::Result<std::string> text = common::read_file(paths.config_file);
  if (!text) return text.error();
  return parse_config(*text, paths.config_file);
}

std::string config_text(const SavedState& state) {
  json::Object groups;
  for (const Group& group : state.groups) {
    json::Array files(group.files.begin(), group.files.end());
    groups.set(group.name, std::move(files));
  }
  json::Array collapsed(state.collapsed_groups.begin(), state.collapsed_groups.end());

  json::Object top;
  top.set("groups", std::move(groups));
  top.set("last_opened", state.last_opened ? json::Value(*state.last_opened) : json::Value(nullptr));
  top.set("collapsed_groups", std::move(collapsed));
  top.set("sort_mode", state.sort_mode);
  top.set("sort_order", state.sort_order);
  top.set("settings", state.settings);
  // Moved in: a Value made from `top` by copy would copy every group once more.
  return json::write(json::Value(std::move(top)));
}

common::Status save_data(const ConfigPaths& paths, const SavedState& state) {
  if (const auto made = common::make_folders(paths.config_folder); !made) return made;
  return common::replace_file(paths.config_file, config_text(state));
}

}  // namespace store
