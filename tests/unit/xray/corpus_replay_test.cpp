#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/xray/fuzz_checks.hpp"
#include "golden.hpp"

namespace velmora::xray {
namespace {

// The fuzz targets' seed corpora run in every ordinary test run too, so a regression there fails
// without a fuzz build.
void replay(const std::string& corpus, void (*check)(std::string_view)) {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_FUZZ_DIR) / "xray" / corpus;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    check(test::read_text_file(entry.path().string()));
    ++count;
  }
  EXPECT_GT(count, 0u) << dir;
}

TEST(FuzzCorpora, ShareLinks) { replay("share_link_corpus", &fuzz::check_share_link); }
TEST(FuzzCorpora, SplitLists) { replay("split_list_corpus", &fuzz::check_split_list); }

}  // namespace
}  // namespace velmora::xray
