/*
 * Checks how fit_blocks trims titled blocks of lines to a byte limit and how render_block prints
 * one block with its "[… N lines trimmed]" marker. The helpers build numbered lines of a fixed
 * width, so every size in the tests can be counted.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/report_blocks.hpp"

namespace velmora::nettest {
namespace {

// Line i of a block: "L<i>" padded with dots to `width` bytes.
std::string line(std::size_t i, std::size_t width) {
  std::string text = "L" + std::to_string(i);
  // resize pads with dots, or cuts the label when width is shorter than it.
  text.resize(width, '.');
  return text;
}

ReportBlock block(const std::string& title, std::size_t lines, std::size_t width) {
  ReportBlock b;
  b.title = title;
  for (std::size_t i = 0; i < lines; ++i) b.lines.push_back(line(i, width));
  return b;
}

// Renders lines [from, to) each with a line feed, the way they appear in the output.
std::string lines(std::size_t from, std::size_t to, std::size_t width) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += line(i, width) + "\n";
  return out;
}

TEST(FitBlocks, KeepsTheFirstEightLinesAndTheLastOnesWithAMarker) {
  // 3 + 40 × 10 = 403 bytes; 13 lines out and a 23-byte marker bring it to 296.
  const std::string out = fit_blocks({block("==", 40, 9)}, 0, 300);
  EXPECT_EQ(out, "==\n" + lines(0, 8, 9) + "[… 13 lines trimmed]\n" + lines(21, 40, 9));
}

TEST(FitBlocks, TakesFromTheLaterOfTwoEquallyLongBlocksFirst) {
  // 2 × (2 + 3 × 40) = 244 bytes; one line out of B and its marker: 226.
  const std::string out = fit_blocks({block("A", 3, 39), block("B", 3, 39)}, 0, 230);
  EXPECT_EQ(out, "A\n" + lines(0, 3, 39) + "B\n" + lines(0, 2, 39) + "[… 1 lines trimmed]\n");
}

TEST(FitBlocks, AShortBlockLosesItsLastLinesFirst) {
  // 2 + 5 × 40 = 202 bytes. Keeping 3 lines with the 22-byte marker gives 144, within 150, while
  // keeping 4 gives 184.
  const std::string out = fit_blocks({block("A", 5, 39)}, 0, 150);
  EXPECT_EQ(out, "A\n" + lines(0, 3, 39) + "[… 2 lines trimmed]\n");
}

TEST(FitBlocks, CutsWholeLinesWhenTheHeadingsAloneAreTooLong) {
  const std::vector<ReportBlock> headings = {block(std::string(50, 'a'), 0, 0), block(std::string(50, 'b'), 0, 0)};
  // Each heading is 51 bytes with its line feed. With 10 as the second argument, one heading fits
  // in 80 but two do not. With 100, nothing fits, so a larger second argument leaves less room.
  EXPECT_EQ(fit_blocks(headings, 10, 80), std::string(50, 'a') + "\n");
  EXPECT_EQ(fit_blocks(headings, 100, 80), "");
}

TEST(RenderBlock, PutsTheMarkerAfterTheEighthLine) {
  ReportBlock b = block("T", 10, 2);
  b.trimmed = 3;
  EXPECT_EQ(render_block(b), "T\n" + lines(0, 8, 2) + "[… 3 lines trimmed]\n" + lines(8, 10, 2));
}

}  // namespace
}  // namespace velmora::nettest
