#include "diagnostics/redaction/rewrite.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velmora::redaction {
namespace {

// Writing a 10 MB result into fresh memory took 2,560 page faults, dearer than the scans themselves
// in a virtual machine (tens of microseconds each under load). A buffer from 64 KiB has the pages it
// is about to be written over made in one call, and one from 4 MiB asks for huge pages as well: a
// 10 MB buffer then costs a seventh of its faults' time, a 1 MB one a third. Smaller texts, the usual
// ones, are left to the allocator.
constexpr std::size_t kPrepareFrom = 64 << 10;
constexpr std::size_t kHugePagesFrom = 4 << 20;

// The whole pages within `size` bytes from `data`, as a range for madvise.
std::pair<void*, std::size_t> whole_pages(char* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  return {reinterpret_cast<void*>(begin), end > begin ? end - begin : 0};
}

// A refusal (a system without huge pages or the call) leaves the pages to be made as they are written.
void prepare(std::string& buffer, std::size_t expected) {
  if (buffer.capacity() >= kHugePagesFrom) {
    const auto [pages, size] = whole_pages(buffer.data(), buffer.capacity());
    if (size > 0) ::madvise(pages, size, MADV_HUGEPAGE);
  }
  if (expected >= kPrepareFrom) {
    const auto [pages, size] = whole_pages(buffer.data(), std::min(expected, buffer.capacity()));
    if (size > 0) ::madvise(pages, size, MADV_POPULATE_WRITE);
  }
}

}  // namespace

void Rewrite::reserve(std::string& buffer, std::size_t capacity, std::size_t expected) {
  buffer.clear();
  if (buffer.capacity() >= capacity) return;
  buffer.reserve(capacity);
  prepare(buffer, expected);
}

std::string Rewrite::result() && {
  if (current_ >= 0) return std::move(buffers_[current_]);
  std::string copy;
  reserve(copy, text_.size(), text_.size());
  copy.append(text_);
  return copy;
}

}  // namespace velmora::redaction
