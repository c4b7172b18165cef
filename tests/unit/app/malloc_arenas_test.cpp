#include "app/malloc_arenas.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// The arenas glibc has made so far: malloc_info lists one heap element per arena.
int arena_count() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (!out) return -1;
  (void)::malloc_info(0, out);
  ::fclose(out);
  int count = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos; ++count)
    rest.remove_prefix(rest.find("<heap nr=") + 1);
  std::free(text);
  return count;
}

// Sixteen threads each holding an allocation at the same moment would each get an arena of their own;
// capped, they share the existing ones.
TEST(MallocArenas, ThreadsAllocatingAtOnceMakeNoArenasOfTheirOwn) {
  share_malloc_arenas();
  const int before = arena_count();
  ASSERT_GE(before, 1);
  constexpr int kThreads = 16;
  std::latch holding(kThreads);
  std::latch release(1);
  std::vector<void*> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      blocks[i] = std::malloc(256);
      holding.count_down();
      release.wait();
    });
  holding.wait();
  const int during = arena_count();
  release.count_down();
  for (auto& thread : threads) thread.join();
  for (void* block : blocks) std::free(block);
  EXPECT_LE(during, std::max(before, 2));
}

}  // namespace
}  // namespace velmora
