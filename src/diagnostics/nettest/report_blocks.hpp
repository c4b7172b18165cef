#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace velmora::nettest {

// One block of the report body: a heading and its (filtered) lines.
struct ReportBlock {
  std::string title;
  std::vector<std::string> lines;
  std::size_t trimmed = 0;  // lines the size limit took out, right after the eighth
};

// The title, the first eight lines, the "[… n lines trimmed]" marker when lines were taken out,
// then the remaining lines; every line ends with a line feed.
std::string render_block(const ReportBlock& block);

// Takes lines out of the blocks until `fixed` bytes plus the rendered blocks fit within `limit`: each
// time from the block with the most lines (the last of equals), the line after its eighth (or its last).
// When no line is left to take and it still does not fit, whole lines are cut from the end of the
// rendered text. Returns the rendered blocks.
std::string fit_blocks(std::vector<ReportBlock> blocks, std::size_t fixed, std::size_t limit);

}  // namespace velmora::nettest
