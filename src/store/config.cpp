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

// Checks a loaded document against the types loading takes; each failure names the file.
class Loader {
 public:
  explicit Loader(std::string file_name) : file_(std::move(file_name)) {}

  common::Status fail(const std::string& what) const {
    return common::Status::failure(file_ + ": " + what);
  }

  common::Status expect(const json::Value& value, json::Value::Type type,
                        const std::string& where) const {
    if (value.type() == type) return {};
    return fail(where + " must be " + json::type_name(type) + ", not " +
                json::type_name(value.type()));
  }

  // Moves the strings out of the parsed document, which is not needed afterwards.
  common::Status strings(json::Value& value, const std::string& where, FileList& out) const {
    if (common::Status checked = expect(value, json::Value::Type::array, where); !checked) {
      return checked;
    }
    out.clear();
    out.reserve(value.as_array().size());
    for (json::Value& element : value.as_array()) {
      if (!element.is_string()) {
        return expect(element, json::Value::Type::string, "every element of " + where);
      }
      out.push_back(std::move(element.as_string()));
    }
    return {};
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

// Stops at the first thing wrong.
common::Status decode(std::string_view text, const Loader& loader, SavedState& state) {
  common::Result<json::Value> document = json::parse(text);
  if (!document) {
    return loader.fail(document.kind() == common::Failure::beyond_limit
                           ? document.message()
                           : "not valid JSON: " + document.message());
  }
  if (common::Status top_ok = loader.expect(*document, json::Value::Type::object, "the top level");
      !top_ok) {
    return top_ok;
  }
  json::Object& top = document->as_object();

  if (json::Value* files = top.find("files")) {
    state.groups = Groups();
    if (common::Status read = loader.strings(*files, "\"files\"", state.groups.get_or_add(UNGROUPED));
        !read) {
      return read;
    }
  } else if (json::Value* groups = top.find("groups")) {
    if (common::Status ok = loader.expect(*groups, json::Value::Type::object, "\"groups\""); !ok) {
      return ok;
    }
    state.groups = Groups();
    for (auto& [name, list] : groups->as_object()) {
      FileList& files = state.groups.get_or_add(name);
      if (common::Status read = loader.strings(list, "the group \"" + name + "\"", files); !read) {
        return read;
      }
    }
  }

  if (const json::Value* last = top.find("last_opened"); last && !last->is_null()) {
    if (common::Status ok = loader.expect(*last, json::Value::Type::string, "\"last_opened\"");
        !ok) {
      return ok;
    }
    state.last_opened = last->as_string();
  }

  if (json::Value* collapsed = top.find("collapsed_groups")) {
    FileList names;
    if (common::Status read = loader.strings(*collapsed, "\"collapsed_groups\"", names); !read) {
      return read;
    }
    for (std::string& name : names) state.collapsed_groups.insert(std::move(name));
  }

  for (auto [key, field] : {std::pair{"sort_mode", &state.sort_mode},
                            std::pair{"sort_order", &state.sort_order}}) {
    if (const json::Value* value = top.find(key)) {
      if (common::Status ok =
              loader.expect(*value, json::Value::Type::string, std::string("\"") + key + "\"");
          !ok) {
        return ok;
      }
      *field = value->as_string();
    }
  }

  if (const json::Value* settings = top.find("settings")) {
    if (common::Status ok = loader.expect(*settings, json::Value::Type::object, "\"settings\"");
        !ok) {
      return ok;
    }
    for (const auto& [key, value] : settings->as_object()) state.settings.set(key, value);
    if (const json::Value* colors = settings->as_object().find("colors")) {
      if (common::Status ok = loader.expect(*colors, json::Value::Type::object,
                                            "\"colors\" in \"settings\"");
          !ok) {
        return ok;
      }
      json::Object merged = default_colors();
      for (const auto& [key, value] : colors->as_object()) merged.set(key, value);
      state.settings.set("colors", std::move(merged));
    }
  }
  return {};
}

}  // namespace

common::Result<SavedState> parse_config(std::string_view text, const std::string& file_name) {
  SavedState state;
  if (common::Status decoded = decode(text, Loader(file_name), state); !decoded) {
    return decoded.error();
  }
  return state;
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
