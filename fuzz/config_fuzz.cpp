// Bytes of config.json -> load. Whatever loads must survive a save and a second load
// unchanged: the written form is the one the program reads back at its next start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/paths.h"
#include "store/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  store::SavedState state;
  try {
    state = store::parse_config(text, "config.json");
  } catch (const common::StartupError&) {
    return 0;
  }
  const std::string written = store::config_text(state);
  std::string rewritten;
  try {
    rewritten = store::config_text(store::parse_config(written, "config.json"));
  } catch (const common::StartupError&) {
    std::abort();  // our own output must always load
  }
  if (rewritten != written) std::abort();
  return 0;
}
