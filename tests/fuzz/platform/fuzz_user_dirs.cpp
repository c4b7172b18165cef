/*
 * libFuzzer entry point that passes each input, read as text, to the user-folder checks.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/platform/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::fuzz::check_user_dirs(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
