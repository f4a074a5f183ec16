#include "common/library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace common {

Result<void*> open_library(const char* soname) {
  static std::mutex guard;
  static std::map<std::string, Result<void*>> opened;
  const std::lock_guard<std::mutex> hold(guard);
  const auto known = opened.find(soname);
  if (known != opened.end()) return known->second;
  // RTLD_NOW: a symbol missing from an incompatible copy shows here, as one failure, rather
  // than as a crash at its first call.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  Result<void*> answer =
      handle != nullptr ? Result<void*>(handle) : Result<void*>::failure(::dlerror());
  opened.emplace(soname, answer);
  return answer;
}

void* library_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

}  // namespace common
