#include "store/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/files.h"
#include "common/memory.h"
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

  common::Status strings(const json::Value& value, const std::string& where, FileList& out) const {
    if (common::Status checked = expect(value, json::Value::Type::array, where); !checked) {
      return checked;
    }
    out.clear();
    out.reserve(value.as_array().size(), 0);
    for (const json::Value& element : value.as_array()) {
      if (!element.is_string()) {
        return expect(element, json::Value::Type::string, "every element of " + where);
      }
      out.push_back(element.as_string());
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

// The groups as they are read, with no value tree in between: each list of paths goes
// straight into its group. A member that is not a list of paths is kept aside, so that
// decoding names the first such group in order, as it would have found it in a tree.
class GroupsSink : public json::ListSink {
 public:
  // At most `count` groups will come: each is a list. Unless `look_up`, names are taken to
  // be distinct and indexed at the end by `index`, which says whether they were; a member
  // that is not a list of paths, which fails the load, also sends the text to be read again
  // looking names up, so that the failure is the one it always was.
  GroupsSink(std::size_t count, bool look_up) : count_(count), look_up_(look_up) {
    groups_.reserve(count_);
  }
  void restart() override {
    groups_ = Groups();
    groups_.reserve(count_);
    others_.clear();
    careful_ = false;
  }
  FileList& list(std::string_view name) override {
    if (!look_up_) return groups_.add_unindexed(name);
    if (!others_.empty()) others_.erase(std::string(name));
    FileList& files = groups_.get_or_add(name);
    files.clear();
    return files;
  }
  void other(std::string_view name, json::Value value) override {
    if (!look_up_) {
      careful_ = true;
      return;
    }
    groups_.get_or_add(name).clear();
    others_.insert_or_assign(std::string(name), std::move(value));
  }
  // False when the text must be read again, looking names up.
  bool index() { return look_up_ || (!careful_ && groups_.index_added()); }

  // Moves the groups out; fails at the first group in order that is not a list of paths.
  common::Status take(const Loader& loader, Groups& out) {
    for (const Group& group : groups_) {
      if (others_.empty()) break;
      const auto other = others_.find(group.name);
      if (other == others_.end()) continue;
      FileList ignored;
      if (common::Status read =
              loader.strings(other->second, "the group \"" + group.name + "\"", ignored);
          !read) {
        return read;
      }
    }
    out = std::move(groups_);
    return {};
  }

 private:
  std::size_t count_;
  bool look_up_;
  bool careful_ = false;  // something came that only a reading with lookups handles
  Groups groups_;
  std::map<std::string, json::Value> others_;
};

// Stops at the first thing wrong.
common::Status decode(std::string_view text, const Loader& loader, SavedState& state) {
  // Every group is a list, so the text's brackets bound their number: counting them is a
  // fraction of the parse, and spares moving every group each time the list grows.
  const std::size_t lists = common::count_byte(text, '[');
  // Names are taken to be distinct and indexed once all are read, which for tens of
  // thousands of groups is far cheaper than a lookup as each comes. A text that repeats
  // one, which only a hand edit makes, is read again, looking each name up, so that the
  // later value replaces the earlier.
  std::optional<GroupsSink> groups_sink(std::in_place, lists, false);
  common::Result<json::Value> document = json::parse(text, "groups", *groups_sink);
  if (document && !groups_sink->index()) {
    groups_sink.emplace(lists, true);
    document = json::parse(text, "groups", *groups_sink);
  }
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
    if (common::Status read =
            loader.strings(*files, "\"files\"", state.groups.get_or_add(UNGROUPED));
        !read) {
      return read;
    }
  } else if (json::Value* groups = top.find("groups")) {
    if (common::Status ok = loader.expect(*groups, json::Value::Type::object, "\"groups\""); !ok) {
      return ok;
    }
    if (common::Status read = groups_sink->take(loader, state.groups); !read) return read;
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
    for (const std::string_view name : names) state.collapsed_groups.emplace(name);
  }

  for (auto [key, field] :
       {std::pair{"sort_mode", &state.sort_mode}, std::pair{"sort_order", &state.sort_order}}) {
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
      if (common::Status ok =
              loader.expect(*colors, json::Value::Type::object, "\"colors\" in \"settings\"");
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
  const Loader loader(file_name);
  try {
    if (common::Status decoded = decode(text, loader, state); !decoded) return decoded.error();
  } catch (const std::length_error& error) {
    // A group holds its paths in one block of at most 4 GiB: a file beyond that stops the
    // start with its reason rather than ending the program.
    return loader.fail(error.what()).error();
  }
  return state;
}

namespace {

// A content fingerprint, to tell another process's write from our own: FNV-1a's step over
// eight bytes at a time, in eight independent lanes. A lane's step waits on its multiply,
// so with fewer lanes the processor sits idle between them, and a byte at a time costs
// milliseconds on a large file. It is only ever compared within one process.
std::uint64_t fingerprint(std::string_view text) {
  constexpr std::uint64_t PRIME = 0x100000001b3ULL;
  const auto step = [](std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * PRIME;
    return hash ^ (hash >> 29);
  };
  const auto word_at = [&](std::size_t pos) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    return word;
  };
  // Named, not an array: an array of lanes is kept in memory, and each step then waits on it.
  std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
  std::uint64_t c = 0x9ce484222325cbf2ULL, d = 0x2325cbf29ce48422ULL;
  std::uint64_t e = 0xe484222325cbf29cULL, f = 0x222325cbf29ce484ULL;
  std::uint64_t g = 0xf29ce484222325cbULL, h = 0x25cbf29ce4842223ULL;
  std::size_t pos = 0;
  for (; pos + 64 <= text.size(); pos += 64) {
    a = step(a, word_at(pos));
    b = step(b, word_at(pos + 8));
    c = step(c, word_at(pos + 16));
    d = step(d, word_at(pos + 24));
    e = step(e, word_at(pos + 32));
    f = step(f, word_at(pos + 40));
    g = step(g, word_at(pos + 48));
    h = step(h, word_at(pos + 56));
  }
  std::uint64_t hash = a;
  for (const std::uint64_t lane : {b, c, d, e, f, g, h}) hash = step(hash, lane);
  for (; pos + 8 <= text.size(); pos += 8) hash = step(hash, word_at(pos));
  for (; pos < text.size(); ++pos) {
    hash = (hash ^ static_cast<unsigned char>(text[pos])) * PRIME;
  }
  return hash ^ text.size();
}

// Loading a large file and building its rows touch several times the file's size in fresh
// memory, and each small page of it costs a fault the first time it is touched: thousands
// of them, which take more time than the reading itself (most on a virtual machine). The
// heap is therefore grown once by what the file predicts, on huge pages where the system
// has them on request, so the same memory comes in a few faults.
void prepare_memory(std::size_t file_size) {
  // Below this the faults are few, and a huge page would be more than the load needs.
  if (file_size < (std::size_t{256} << 10)) return;
  common::grow_heap_on_huge_pages(file_size * 4);
}

// The whole file, read into one buffer of the size it has: growing a string as the reads
// come in would copy a large file several times over, and touch twice its memory. The
// buffer is not cleared first, since the reads fill it: clearing a large file's worth of
// memory costs as much as reading it.
struct ConfigText {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

common::Result<ConfigText> read_config_text(const std::string& path, struct stat& info) {
  using R = common::Result<ConfigText>;
  const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0) return R::failure(common::os_error(path, errno));
  ConfigText text;
  // One byte more than the size, so that the read which finds the end needs no growth.
  std::size_t room = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
  text.bytes.reset(new char[room]);
  while (true) {
    if (text.size == room) {
      // The file grew while it was read.
      std::unique_ptr<char[]> larger(new char[room * 2]);
      std::memcpy(larger.get(), text.bytes.get(), text.size);
      text.bytes = std::move(larger);
      room *= 2;
    }
    const ssize_t n = ::read(fd.get(), text.bytes.get() + text.size, room - text.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return R::failure(common::os_error(path, errno));
    }
    if (n == 0) break;
    text.size += static_cast<std::size_t>(n);
  }
  return text;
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
  prepare_memory(static_cast<std::size_t>(st.st_size));
  // The status of what was read, not of the path a moment before.
  common::Result<ConfigText> text = read_config_text(paths.config_file, st);
  if (!text) return text.error();
  common::Result<SavedState> state = parse_config(text->view(), paths.config_file);
  if (!state) return state.error();
  return LoadedConfig{std::move(*state), version_of(st, text->view())};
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
    for (const std::string_view path : group.files) files.emplace_back(std::string(path));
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
