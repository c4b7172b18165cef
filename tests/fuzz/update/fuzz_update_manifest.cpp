/*
 * libFuzzer entry point that passes each raw input, read as text, to the update manifest checks.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/update/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::fuzz::check_update_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
