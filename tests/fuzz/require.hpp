#pragma once
#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

// A promise of the code under test that an input broke: abort, so that the fuzzer keeps the input
// and a replaying unit test fails.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

}  // namespace velmora::fuzz
