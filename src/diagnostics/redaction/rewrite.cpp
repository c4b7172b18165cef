#include "diagnostics/redaction/rewrite.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::redaction {
namespace {

// From this size a buffer asks for huge pages: writing a 10 MB result into fresh memory took 2,560
// page faults, dearer than the scans themselves in a virtual machine (tens of microseconds each under
// load), where huge pages take five. Smaller texts, the usual ones, keep the default.
constexpr std::size_t kHugePagesFrom = 4 << 20;

void ask_for_huge_pages(char* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  // A refusal (a system without them) leaves the default pages, as good a buffer.
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void Rewrite::reserve(std::string& buffer, std::size_t capacity) {
  buffer.clear();
  if (buffer.capacity() >= capacity) return;
  buffer.reserve(capacity);
  if (capacity >= kHugePagesFrom) ask_for_huge_pages(buffer.data(), buffer.capacity());
}

std::string Rewrite::result() && {
  if (current_ >= 0) return std::move(buffers_[current_]);
  std::string copy;
  reserve(copy, text_.size());
  copy.append(text_);
  return copy;
}

}  // namespace velmora::redaction
