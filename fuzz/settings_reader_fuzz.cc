// Fuzz target: any bytes as a settings file's contents. Reading two items either gives two
// values or raises 62; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ports/failure.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  settings::ItemReader reader(bytes);
  try {
    const std::string first = reader.next();
    const std::string second = reader.next();
    if (first.size() + second.size() > size) std::abort();
  } catch (const ports::Failure& failure) {
    if (failure.code() != ports::codes::kInputPastEnd) std::abort();
  }
  return 0;
}
