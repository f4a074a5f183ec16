#pragma once
// The one boundary between the program and libgit2. The store's git side is a private shared
// object, linked to libgit2; the program opens it on the history's first use through one entry
// point, so a start that never touches the history never loads libgit2 and what it pulls in.
// Both sides are built from these declarations together; the version string they share keeps
// an object of another build from being used.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "history/message.h"
#include "history/store.h"
#include "safety/progress.h"

namespace history {

// Change it whenever a declaration here, in store.h or in a type they use changes shape: the
// object and the program must agree on every layout they pass each other.
inline constexpr char INTERFACE[] = STOWLY_VERSION " interface 2";

// One store as the object keeps it; `Store` forwards each of its calls here.
class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  virtual common::Result<Outcome> record(const std::string& file, std::string_view content,
                                         Event event, std::optional<std::time_t> when,
                                         const safety::Progress& progress,
                                         const std::string& from) = 0;
  virtual common::Result<Outcome> record_from(const std::string& file, int fd, Event event,
                                              std::optional<std::time_t> when,
                                              const safety::Progress& progress,
                                              const std::string& from) = 0;
  virtual common::Status for_each_version(const std::string& file,
                                          const std::function<bool(const Version&)>& visit,
                                          std::string* unreadable) = 0;
  virtual common::Status for_each_version_on(const std::string& ref, const std::string& host,
                                             const std::function<bool(const Summary&)>& matches,
                                             const std::function<bool(const Version&)>& visit,
                                             std::string* unreadable) = 0;
  virtual common::Result<std::vector<std::pair<std::string, std::string>>> references(
      const std::string& prefix) = 0;
  virtual common::Result<std::string> read_recorded(const std::string& commit) = 0;
  virtual common::Result<std::vector<Version>> versions(const std::string& file,
                                                        std::string* unreadable) = 0;
  virtual common::Result<std::string> read(const std::string& commit, const std::string& file) = 0;
  virtual common::Result<Change> read_change(const std::string& commit,
                                             const std::string& file) = 0;
  virtual void keep_figures(const std::string& commit, const LineFigures& figures) = 0;
  virtual common::Status note_backup(const std::string& backup, const std::string& source,
                                     std::uint32_t crc32, std::uint64_t size) = 0;
  virtual common::Result<std::string> backup_source(const std::string& backup, std::uint32_t crc32,
                                                    std::uint64_t size) = 0;
  virtual common::Status pack() = 0;
};

// What the object offers: its stores, and the name of this machine's branch.
class Backend {
 public:
  // `branch` as Store takes it: empty for host_branch(), worked out when first needed.
  virtual std::unique_ptr<StoreBackend> open(const std::string& path, const std::string& branch,
                                             const std::string& home) const = 0;
  virtual std::string host_branch() const = 0;

 protected:
  ~Backend() = default;
};

}  // namespace history

extern "C" {
// The object's one exported function, found by this name. Its C signature never changes, so
// an object of any build can be asked: it sets `*built` to the interface it was built for, and
// gives its Backend only when that is `wanted`. The Backend lives as long as the process.
using stowly_history_entry = const history::Backend* (*)(const char* wanted, const char** built);
}

namespace history {

inline constexpr const char* ENTRY_POINT = "stowly_history_backend";

// The file name of the object the program uses, found through the program's RUNPATH.
extern const char* const LIBRARY;

// The Backend of the object `file` (a file name, found as the dynamic loader finds libraries,
// or a path), opened on the first call for that file: one dlopen and one dlsym, the answer
// kept for the process. A failure says "history unavailable: " and the cause.
common::Result<const Backend*> load_backend(const std::string& file);

}  // namespace history
