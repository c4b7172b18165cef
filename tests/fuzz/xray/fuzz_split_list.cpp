/*
 * libFuzzer entry point that passes each input, read as text, to the split-list checks.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/xray/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::xray::fuzz::check_split_list(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
