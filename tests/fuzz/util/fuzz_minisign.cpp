/*
 * libFuzzer entry point that hands each input to the minisign key and signature checks.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/util/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::fuzz::check_minisign(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
