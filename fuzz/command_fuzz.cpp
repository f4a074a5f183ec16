// Typed command lines -> recognition. Besides not crashing, a recognised command's
// argument is a piece of what was typed, and trimming the outer spaces changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const app::ParsedCommand parsed = app::parse_command(typed);
  if (typed.find(parsed.argument) == std::string_view::npos) std::abort();
  if (parsed.command == nullptr && !parsed.argument.empty()) std::abort();
  const std::string padded = " " + std::string(typed) + " ";
  if (!(app::parse_command(padded) == parsed)) std::abort();
  return 0;
}
