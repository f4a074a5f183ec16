#include "store/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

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

std::string wrong_type(const std::string& where, json::Value::Type wanted, json::Value::Type got) {
  return where + " must be " + json::type_name(wanted) + ", not " + json::type_name(got);
}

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

// What is wrong with a value that should be an array of strings: its own type, or that of
// its first element that is not a string.
struct ListProblem {
  bool in_element = false;
  json::Value::Type type = json::Value::Type::null;

  std::string describe(const std::string& where) const {
    return in_element ? wrong_type("every element of " + where, json::Value::Type::string, type)
                      : wrong_type(where, json::Value::Type::array, type);
  }
};

// Reads the array of strings here into `out`, replacing what it held. A value of another
// shape is read to its end and its problem given: the caller reports it only once the whole
// document is read, since a later value under the same name may still replace it.
std::optional<ListProblem> read_strings(json::Reader& reader, FileList& out) {
  out.clear();
  if (reader.next_type() != json::Value::Type::array) {
    return ListProblem{false, reader.value().type()};
  }
  std::optional<ListProblem> problem;
  reader.begin_array();
  std::string_view text;
  while (reader.next_element()) {
    if (!problem && reader.next_type() == json::Value::Type::string) {
      if (reader.string(text)) out.emplace_back(text);
      continue;
    }
    const json::Value::Type type = reader.value().type();
    if (!problem) problem = ListProblem{true, type};
  }
  return problem;
}

struct ReadList {
  FileList strings;
  std::optional<ListProblem> problem;
};

void read_list(json::Reader& reader, ReadList& out) {
  out.problem = read_strings(reader, out.strings);
}

// A top-level string (or null where allowed): the last one read, or the problem with it.
struct ReadText {
  std::optional<std::string> value;  // absent for null
  std::optional<std::string> problem;
};

void read_text(json::Reader& reader, const std::string& where, bool null_allowed, ReadText& out) {
  out = ReadText();
  if (reader.next_type() == json::Value::Type::string) {
    std::string_view text;
    if (reader.string(text)) out.value = std::string(text);
    return;
  }
  const json::Value other = reader.value();
  if (!(null_allowed && other.is_null())) {
    out.problem = wrong_type(where, json::Value::Type::string, other.type());
  }
}

// The "groups" object, each list read straight into its group. A name that comes again
// keeps its first place and takes the later list, problem or not.
struct ReadGroups {
  std::vector<Group> listed;                                 // as they come, names repeated
  std::map<std::string, ListProblem, std::less<>> problems;  // by group name
  std::optional<json::Value::Type> not_object;               // the type "groups" had instead
};

void read_groups(json::Reader& reader, ReadGroups& out) {
  out = ReadGroups();
  if (reader.next_type() != json::Value::Type::object) {
    out.not_object = reader.value().type();
    return;
  }
  reader.begin_object();
  std::string_view name;
  while (reader.next_member(name)) {
    Group& group = out.listed.emplace_back();
    group.name = name;  // before the next step, which may reuse the name's storage
    if (const std::optional<ListProblem> problem = read_strings(reader, group.files)) {
      out.problems.insert_or_assign(group.name, *problem);
    } else if (!out.problems.empty()) {
      out.problems.erase(group.name);
    }
  }
}

// Stops at the first thing wrong: the text as JSON first, then the keys in the order below.
common::Status decode(std::string_view text, const std::string& file_name, SavedState& state) {
  const auto fail = [&](const std::string& what) {
    return common::Status::failure(file_name + ": " + what);
  };
  json::Reader reader(text);
  const auto not_json = [&] {
    const common::Error error = reader.error();
    return fail(error.kind == common::Failure::beyond_limit ? error.message
                                                            : "not valid JSON: " + error.message);
  };
  if (reader.next_type() != json::Value::Type::object) {
    const json::Value other = reader.value();
    if (!reader.end()) return not_json();
    return fail(wrong_type("the top level", json::Value::Type::object, other.type()));
  }

  std::optional<ReadList> files;
  std::optional<ReadGroups> groups;
  ReadText last_opened;
  std::optional<ReadList> collapsed;
  ReadText sort_mode;
  ReadText sort_order;
  std::optional<json::Value> settings;

  reader.begin_object();
  std::string_view key;
  while (reader.next_member(key)) {
    if (key == "files") {
      read_list(reader, files.emplace());
    } else if (key == "groups") {
      read_groups(reader, groups.emplace());
    } else if (key == "last_opened") {
      read_text(reader, "\"last_opened\"", true, last_opened);
    } else if (key == "collapsed_groups") {
      read_list(reader, collapsed.emplace());
    } else if (key == "sort_mode") {
      read_text(reader, "\"sort_mode\"", false, sort_mode);
    } else if (key == "sort_order") {
      read_text(reader, "\"sort_order\"", false, sort_order);
    } else if (key == "settings") {
      settings = reader.value();
    } else {
      reader.value();  // read only to know that it is JSON
    }
  }
  if (!reader.end()) return not_json();

  if (files) {
    if (files->problem) return fail(files->problem->describe("\"files\""));
    state.groups = Groups();
    state.groups.get_or_add(UNGROUPED) = std::move(files->strings);
  } else if (groups) {
    if (groups->not_object) {
      return fail(wrong_type("\"groups\"", json::Value::Type::object, *groups->not_object));
    }
    Groups read(std::move(groups->listed));
    if (!groups->problems.empty()) {
      // The first group in order that is not a list of strings.
      for (const Group& group : read) {
        const auto found = groups->problems.find(group.name);
        if (found != groups->problems.end()) {
          return fail(found->second.describe("the group \"" + group.name + "\""));
        }
      }
    }
    state.groups = std::move(read);
  }

  if (last_opened.problem) return fail(*last_opened.problem);
  state.last_opened = std::move(last_opened.value);

  if (collapsed) {
    if (collapsed->problem) return fail(collapsed->problem->describe("\"collapsed_groups\""));
    for (std::string& name : collapsed->strings) state.collapsed_groups.insert(std::move(name));
  }

  for (auto [read, field] :
       {std::pair{&sort_mode, &state.sort_mode}, std::pair{&sort_order, &state.sort_order}}) {
    if (read->problem) return fail(*read->problem);
    if (read->value) *field = std::move(*read->value);
  }

  if (settings) {
    if (!settings->is_object()) {
      return fail(wrong_type("\"settings\"", json::Value::Type::object, settings->type()));
    }
    for (const auto& [key, value] : settings->as_object()) state.settings.set(key, value);
    if (const json::Value* colors = settings->as_object().find("colors")) {
      if (!colors->is_object()) {
        return fail(
            wrong_type("\"colors\" in \"settings\"", json::Value::Type::object, colors->type()));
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
  if (common::Status decoded = decode(text, file_name, state); !decoded) return decoded.error();
  return state;
}

namespace {

// A content fingerprint, to tell another process's write from our own. It is only ever
// compared within one process, so the standard library's string hash will do.
std::uint64_t fingerprint(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

DiskVersion version_of(const struct stat& info, std::string_view text) {
  DiskVersion version;
  version.present = true;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  version.mtime_seconds = info.st_mtim.tv_sec;
  version.mtime_nanoseconds = info.st_mtim.tv_nsec;
  version.content = fingerprint(text);
  return version;
}

bool same_status(const DiskVersion& version, const struct stat& info) {
  return version.present && version.device == info.st_dev && version.inode == info.st_ino &&
         version.size == info.st_size && version.mtime_seconds == info.st_mtim.tv_sec &&
         version.mtime_nanoseconds == info.st_mtim.tv_nsec;
}

}  // namespace

common::Result<LoadedConfig> load_config(const ConfigPaths& paths) {
  struct stat st {};
  if (::stat(paths.config_file.c_str(), &st) != 0) {
    // Only a file that is really not there means a first start; anything else would let the
    // first change overwrite a configuration that merely could not be reached.
    if (errno == ENOENT) return LoadedConfig{};
    return common::Result<LoadedConfig>::failure(common::os_error(paths.config_file, errno));
  }
  common::Result<std::string> text = common::read_file(paths.config_file, &st);
  if (!text) return text.error();
  common::Result<SavedState> state = parse_config(*text, paths.config_file);
  if (!state) return state.error();
  return LoadedConfig{std::move(*state), version_of(st, *text)};
}

common::Result<SavedState> load_data(const ConfigPaths& paths) {
  common::Result<LoadedConfig> loaded = load_config(paths);
  if (!loaded) return loaded.error();
  return std::move(loaded->state);
}

bool changed_since(const ConfigPaths& paths, const DiskVersion& known) {
  struct stat st {};
  // A file gone since counts as nothing newer: what is in memory is all there is, and the
  // next save writes it again rather than starting from nothing.
  if (::stat(paths.config_file.c_str(), &st) != 0) return false;
  if (same_status(known, st)) return false;
  const common::Result<std::string> text = common::read_file(paths.config_file);
  if (!text) return true;  // the reload that follows says why
  return !known.present || known.size != static_cast<off_t>(text->size()) ||
         known.content != fingerprint(*text);
}

ConfigLock::ConfigLock(const ConfigPaths& paths) {
  // The folder itself is locked: config.json is replaced by a rename at every save, so a
  // lock on the file would be on a file that is no longer there.
  folder_ =
      common::UniqueFd(::open(paths.config_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_) return;
  while (::flock(folder_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      folder_ = common::UniqueFd();
      return;
    }
  }
}

std::string config_text(const SavedState& state) {
  json::Object groups;
  for (const Group& group : state.groups) {
    json::Array files;
    files.reserve(group.files.size());
    for (const std::string& path : group.files) files.emplace_back(path);
    groups.set(group.name, std::move(files));
  }
  json::Array collapsed(state.collapsed_groups.begin(), state.collapsed_groups.end());

  json::Object top;
  top.set("groups", std::move(groups));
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
  struct stat st {};
  // Unknown status: the next change compares the content instead.
  if (::stat(paths.config_file.c_str(), &st) != 0) return DiskVersion{};
  return version_of(st, text);
}

}  // namespace store
