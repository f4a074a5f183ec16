// Bytes of config.json -> load. Whatever loads must survive a save and a second load
// unchanged: the written form is the one the program reads back at its next start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::Result<store::SavedState> state = store::parse_config(text, "config.json");
  if (!state) return 0;
  const std::string written = store::config_text(*state);
  const common::Result<store::SavedState> again = store::parse_config(written, "config.json");
  if (!again) std::abort();  // our own output must always load
  if (store::config_text(*again) != written) std::abort();
  return 0;
}
