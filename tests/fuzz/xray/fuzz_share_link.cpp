/*
 * libFuzzer entry point that passes each input, read as text, to the share-link checks.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/xray/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::xray::fuzz::check_share_link(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
