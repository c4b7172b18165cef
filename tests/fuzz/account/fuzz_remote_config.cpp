/*
 * Hands each fuzz input, as raw bytes, to check_remote_config and always returns zero.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/account/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::account::fuzz::check_remote_config(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
