#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/account/fuzz_checks.hpp"
#include "util/atomic_file.hpp"

namespace velmora::account {
namespace {

// The fuzz targets' seed corpora run in every ordinary test run too, so a regression there fails
// without a fuzz build.
void replay(const std::string& corpus, void (*check)(std::string_view)) {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_FUZZ_DIR) / "account" / corpus;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    auto bytes = read_file(entry.path());
    ASSERT_TRUE(bytes.ok());
    check(*bytes);
    ++count;
  }
  EXPECT_GT(count, 0u) << dir;
}

TEST(FuzzCorpora, AccessKeys) { replay("access_key_corpus", &fuzz::check_access_key); }
TEST(FuzzCorpora, PanelLinks) { replay("panel_links_corpus", &fuzz::check_panel_links); }
TEST(FuzzCorpora, PanelAccounts) { replay("panel_account_corpus", &fuzz::check_panel_account); }

// The decoder with the real share-link parser keeps only the links the client can use.
TEST(AccessKey, RealLinkParserFiltersTheLinks) {
  const std::string good =
      "hy2://hyuser:hypass@hy.example.com:443?pcs=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
      "&sni=hy.example.com#Berlin";
  auto decoded = decode_access_key(encode_access_key("tok", {"vless://broken", good, "trojan://x@h:1"}));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, (Bundle{"tok", {good}}));
}

}  // namespace
}  // namespace velmora::account
