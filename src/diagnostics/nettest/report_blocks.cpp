/*
 * Renders report blocks and shrinks them to a byte budget. fit_blocks keeps each block's size from
 * block_size, which must equal what render_block writes, and removes one line at a time from the
 * longest block, counting it in trimmed so the rendered marker tells how many went. When no line
 * is left to remove, whole lines are cut from the end of the joined text.
 */
#include "diagnostics/nettest/report_blocks.hpp"

#include <algorithm>

namespace velmora::nettest {
namespace {

constexpr std::size_t kKeptHead = 8;

std::string marker(std::size_t trimmed) { return "[… " + std::to_string(trimmed) + " lines trimmed]\n"; }

// Title and each line plus a line feed, plus the marker once lines were trimmed.
std::size_t block_size(const ReportBlock& block) {
  std::size_t size = block.title.size() + 1;
  for (const std::string& line : block.lines) size += line.size() + 1;
  if (block.trimmed > 0) size += marker(block.trimmed).size();
  return size;
}

}  // namespace

std::string render_block(const ReportBlock& block) {
  std::string out = block.title + "\n";
  const std::size_t head = std::min(block.lines.size(), kKeptHead);
  for (std::size_t i = 0; i < head; ++i) out += block.lines[i] + "\n";
  if (block.trimmed > 0) out += marker(block.trimmed);
  for (std::size_t i = head; i < block.lines.size(); ++i) out += block.lines[i] + "\n";
  return out;
}

std::string fit_blocks(std::vector<ReportBlock> blocks, std::size_t fixed, std::size_t limit) {
  std::vector<std::size_t> sizes;
  std::size_t total = fixed;
  for (const ReportBlock& block : blocks) {
    sizes.push_back(block_size(block));
    total += sizes.back();
  }
  // Only the changed block's size is recomputed each pass; the marker itself grows as trimmed
  // counts up, from 9 to 10 by one byte.
  while (total > limit) {
    // chosen equal to blocks.size() means no block has lines left, which ends the loop.
    std::size_t chosen = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (!blocks[i].lines.empty() &&
          (chosen == blocks.size() || blocks[i].lines.size() >= blocks[chosen].lines.size()))
        chosen = i;
    if (chosen == blocks.size()) break;
    ReportBlock& block = blocks[chosen];
    // Index 8 when the block has more than eight lines, else its last: 20 lines lose index 8, 5
    // lines lose index 4.
    const std::size_t at = std::min(block.lines.size() - 1, kKeptHead);
    block.lines.erase(block.lines.begin() + static_cast<std::ptrdiff_t>(at));
    ++block.trimmed;
    total -= sizes[chosen];
    sizes[chosen] = block_size(block);
    total += sizes[chosen];
  }
  std::string joined;
  for (const ReportBlock& block : blocks) joined += render_block(block);
  // Lines cannot be taken any more: the headings themselves are too long. Whole lines go from the
  // end, so the report still ends every line with a line feed.
  while (fixed + joined.size() > limit && !joined.empty()) {
    // Searching from size minus 2 skips the final line feed, so the erase keeps text up to the
    // previous line feed; with none, everything goes.
    const std::size_t previous = joined.size() >= 2 ? joined.rfind('\n', joined.size() - 2) : std::string::npos;
    joined.erase(previous == std::string::npos ? 0 : previous + 1);
  }
  return joined;
}

}  // namespace velmora::nettest
