// A libFuzzer target: every input goes to the entry that ORNIL_FUZZ_ENTRY names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ornil::fuzz::Entry& entry = ornil::fuzz::entry(ORNIL_FUZZ_ENTRY);
  entry.run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
