/*
 * Loads the history library at run time and passes the store's calls on to it. A Store starts with
 * only its settings; the first call that needs the backend goes through backend(), which has
 * load_backend find the library and then opens the store in it. Later calls reuse that open store.
 * When the library cannot be loaded, the methods that return a result or status hand back the load
 * error.
 */
#include "history/backend.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <utility>

namespace history {

const char* const LIBRARY = STOWLY_HISTORY_LIBRARY;

// One answer is kept per file name for the life of the process, failures included: a library put
// in place after a failed load is not noticed until a restart.
common::Result<const Backend*> load_backend(const std::string& file) {
  using R = common::Result<const Backend*>;
  static std::mutex guard;
  static std::map<std::string, R> loaded;
  // Held through the load itself, so two threads asking for the same file cannot both open it; the
  // second waits and finds the first one's answer.
  const std::lock_guard<std::mutex> hold(guard);
  if (const auto known = loaded.find(file); known != loaded.end()) return known->second;
  const auto answer = [&]() -> R {
    const auto unavailable = [](const std::string& cause) {
      return R::failure(std::string(UNAVAILABLE) + cause);
    };
    // RTLD_NOW: an object that needs what this system's libgit2 lacks fails here, as one
    // failure, rather than at its first call.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return unavailable(::dlerror());
    const auto entry = reinterpret_cast<stowly_history_entry>(::dlsym(handle, ENTRY_POINT));
    if (entry == nullptr) {
      // Copied before dlclose, which may replace or clear the text dlerror points to.
      const std::string cause = ::dlerror();
      ::dlclose(handle);
      return unavailable(cause);
    }
    // Stays null unless the entry point sets it; the message below then says "unknown".
    const char* built = nullptr;
    const Backend* backend = entry(INTERFACE, &built);
    if (backend == nullptr) {
      // The message is put together while the library is still open, since `built` may point to
      // text inside it that dlclose would unmap.
      const std::string cause =
          file + " is built as " + (built != nullptr ? built : "unknown") + ", not as " + INTERFACE;
      ::dlclose(handle);
      return unavailable(cause);
    }
    // Kept open for the process: its Backend and every store it made live in it.
    return backend;
  }();
  loaded.emplace(file, answer);
  return answer;
}

// Asks the default library; when that cannot be loaded, the answer is the localhost branch rather
// than an error.
std::string host_branch() {
  const auto backend = load_backend(LIBRARY);
  return backend ? (*backend)->host_branch() : std::string("refs/heads/localhost");
}

// Loads and opens nothing, so making a Store cannot report a missing library; the first call that
// needs the backend does. An empty `library` means the default one.
Store::Store(std::string path, std::string branch, std::string home, std::string library)
    : path_(std::move(path)),
      branch_(std::move(branch)),
      home_(std::move(home)),
      library_(library.empty() ? std::string(LIBRARY) : std::move(library)) {}

Store::~Store() = default;
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

// An empty branch is worked out on the first call and kept. It comes from host_branch, and so from
// the default library, even when this store was given another.
const std::string& Store::branch() const {
  if (branch_.empty()) branch_ = host_branch();
  return branch_;
}

// The pointer returned stays owned by this Store. A failed load leaves backend_ empty, so the next
// call asks again, but load_backend then repeats its kept answer without another dlopen.
common::Result<StoreBackend*> Store::backend() {
  if (!backend_) {
    const auto loaded = load_backend(library_);
    if (!loaded) return loaded.error();
    // branch_ goes in as it stands: still empty if none was given and branch() has not been called
    // yet.
    backend_ = (*loaded)->open(path_, branch_, home_);
  }
  return backend_.get();
}

common::Result<Outcome> Store::record(const std::string& file, std::string_view content,
                                      Event event, std::optional<std::time_t> when,
                                      const safety::Progress& progress, const std::string& from) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->record(file, content, event, when, progress, from);
}

common::Result<Outcome> Store::record_from(const std::string& file, int fd, Event event,
                                           std::optional<std::time_t> when,
                                           const safety::Progress& progress,
                                           const std::string& from) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->record_from(file, fd, event, when, progress, from);
}

// If the backend cannot be had, `visit` is never called and `unreadable` is left untouched; the
// returned status alone tells.
common::Status Store::for_each_version(const std::string& file,
                                       const std::function<bool(const Version&)>& visit,
                                       std::string* unreadable) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->for_each_version(file, visit, unreadable);
}

common::Status Store::for_each_version_on(const std::string& ref, const std::string& host,
                                          const std::function<bool(const Summary&)>& matches,
                                          const std::function<bool(const Version&)>& visit,
                                          std::string* unreadable) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->for_each_version_on(ref, host, matches, visit, unreadable);
}

common::Result<std::vector<std::pair<std::string, std::string>>> Store::references(
    const std::string& prefix) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->references(prefix);
}

common::Result<std::string> Store::read_recorded(const std::string& commit) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->read_recorded(commit);
}

common::Result<std::vector<Version>> Store::versions(const std::string& file,
                                                     std::string* unreadable) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->versions(file, unreadable);
}

common::Result<std::string> Store::read(const std::string& commit, const std::string& file) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->read(commit, file);
}

common::Result<Change> Store::read_change(const std::string& commit, const std::string& file) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->read_change(commit, file);
}

// Returns nothing, so without a backend the figures are dropped silently and the caller cannot
// tell.
void Store::keep_figures(const std::string& commit, const LineFigures& figures) {
  if (const auto store = backend()) (*store)->keep_figures(commit, figures);
}

common::Status Store::note_backup(const std::string& backup, const std::string& source,
                                  std::uint32_t crc32, std::uint64_t size) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->note_backup(backup, source, crc32, size);
}

common::Result<std::string> Store::backup_source(const std::string& backup, std::uint32_t crc32,
                                                 std::uint64_t size) {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->backup_source(backup, crc32, size);
}

// Like the other calls, loads the library and opens the store first if nothing has done so yet.
common::Status Store::pack() {
  const auto store = backend();
  if (!store) return store.error();
  return (*store)->pack();
}

}  // namespace history
