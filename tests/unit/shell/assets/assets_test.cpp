/*
 * Tests for the page assets built into the program and for mapping the application's URIs onto
 * them. Each asset holds brotli-compressed bytes under an exact path, and decompress returns
 * either the text or an error. The same paths are matched against the URI mapping, the content
 * types chosen by extension, the content security policy and the embedded icon.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets/app_uri.hpp"
#include "shell/assets/asset.hpp"

namespace velmora::assets {
namespace {

TEST(Assets, EveryEmbeddedFileDecompressesAndTheEntryPageIsThere) {
  ASSERT_GT(asset_count(), 0u);
  for (std::size_t i = 0; i < asset_count(); ++i) {
    auto asset = find_asset(asset_path(i));
    ASSERT_TRUE(asset) << asset_path(i);
    // Stored paths begin with "/"; the lookups below show that a path without it does not match.
    EXPECT_EQ(asset->path.front(), '/');
    auto plain = decompress(asset->brotli);
    ASSERT_TRUE(plain) << asset->path << ": " << plain.error().message();
  }
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_NE(decompress(index->brotli).value().find("<html"), std::string::npos);

  // Lookup is exact: a missing leading slash, a trailing slash, an unknown file or an empty path
  // all find nothing.
  EXPECT_FALSE(find_asset("index.html"));
  EXPECT_FALSE(find_asset("/index.html/"));
  EXPECT_FALSE(find_asset("/csp.txt"));
  EXPECT_FALSE(find_asset(""));
}

TEST(Assets, DamagedOrShortDataIsAnErrorNotACrash) {
  auto index = find_asset("/index.html");
  ASSERT_TRUE(index);
  const auto& full = index->brotli;
  // A stream cut in half must fail instead of returning partial text.
  EXPECT_FALSE(decompress(full.subspan(0, full.size() / 2)));

  std::vector<std::uint8_t> trailing(full.begin(), full.end());
  // One extra byte after a complete stream is also refused, so all of the input has to be used up.
  trailing.push_back(0);
  EXPECT_FALSE(decompress(trailing));

  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  auto damaged = decompress(garbage);
  ASSERT_FALSE(damaged);
  // A stream that cannot be decoded is reported as an Internal error.
  EXPECT_EQ(damaged.error().kind(), ErrorKind::Internal);

  // An empty brotli stream (one byte) is valid and empty.
  const std::vector<std::uint8_t> empty{0x06};
  EXPECT_EQ(decompress(empty).value(), "");
}

TEST(Assets, ContentTypeByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-AbCd1234.js", "text/javascript; charset=utf-8"},
      {"/assets/index-AbCd1234.css", "text/css; charset=utf-8"},
      {"/assets/overpass-latin-400-normal-AbCd1234.woff2", "font/woff2"},
      {"/assets/overpass-latin-400-normal-AbCd1234.woff", "font/woff"},
      {"/icon.SVG", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/data.json", "application/json"},
      {"/notes", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  // Only the last extension counts, and case is ignored, as ".SVG" shows. A name without a dot,
  // even one spelled like an extension, or an unlisted extension such as gz, gets
  // application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, PolicyIsOneLineAndStrictByDefault) {
  const auto policy = content_security_policy();
  EXPECT_EQ(policy.find('\n'), std::string_view::npos);
  EXPECT_NE(policy.find("default-src"), std::string_view::npos);
  EXPECT_NE(default_content_security_policy().find("object-src 'none'"), std::string_view::npos);
  // When the built-in page is in use, the policy served must be exactly the default one.
  if (built_in_page()) {
    EXPECT_EQ(policy, default_content_security_policy());
  }
}

TEST(Assets, IconIsAPng) {
  const auto icon = app_icon_png();
  ASSERT_GT(icon.size(), 8u);
  // Bytes 1 to 3 of a PNG file spell "PNG"; the size check above keeps this read in bounds.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()) + 1, 3), "PNG");
}

TEST(AppUri, OnlyTheApplicationOriginMapsToAssets) {
  struct Case {
    std::string uri;
    bool own_origin;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"velmora://app/index.html", true, "/index.html"},
      {"velmora://app/", true, "/index.html"},
      {"velmora://app", true, "/index.html"},
      {"velmora://app/?theme=dark#top", true, "/index.html"},
      {"velmora://app/assets/index-AbCd.js?v=1", true, "/assets/index-AbCd.js"},
      {"velmora://app/assets/a%20b.css", true, "/assets/a b.css"},
      {"velmora://app/%2e%2E/x", true, "/../x"},  // looked up as is: no such asset
      {"velmora://app/bad%2", true, std::nullopt},
      {"velmora://app/bad%zz", true, std::nullopt},
      {"velmora://app/nul%00", true, std::nullopt},
      {"velmora://apple/index.html", false, std::nullopt},
      {"velmora://other/index.html", false, std::nullopt},
      {"https://app/index.html", false, std::nullopt},
      {"file:///etc/passwd", false, std::nullopt},
      {"", false, std::nullopt},
  };
  // The host must be exactly "app" on the velmora scheme. An empty path maps to /index.html, and
  // the query and fragment are dropped. Percent escapes are decoded but not normalised, so
  // "%2e%2E" stays "..". A broken escape or an encoded NUL gives no path at all.
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_uri(c.uri), c.own_origin) << c.uri;
    EXPECT_EQ(asset_path_for_uri(c.uri), c.path) << c.uri;
  }
}

}  // namespace
}  // namespace velmora::assets
