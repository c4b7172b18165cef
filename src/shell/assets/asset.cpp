/*
 * Looks up files the build embedded in two tables: web files by absolute path and resources by
 * name. Each web file is served as brotli bytes with a content type chosen by its extension, and
 * decompress turns those bytes back into plain text. The content security policy is read once from
 * the first line of the csp resource. It falls back to a fixed strict policy when that resource is
 * missing or blank. The icon comes from the icon resource and is empty when that resource is
 * absent.
 */
#include "shell/assets/asset.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

#include "shell/assets/embedded_file.hpp"
#include "util/text.hpp"

namespace velmora::assets {
namespace {

std::span<const std::uint8_t> bytes_of(const detail::EmbeddedFile& file) {
  // end - begin is the byte count, and the span views the embedded bytes in place.
  return {file.begin, static_cast<std::size_t>(file.end - file.begin)};
}

// A linear scan of only the first resource_file_count rows; the first row with an equal name wins.
std::optional<std::span<const std::uint8_t>> resource(std::string_view name) {
  for (std::size_t i = 0; i < detail::resource_file_count; ++i) {
    if (detail::resource_files[i].name == name) return bytes_of(detail::resource_files[i]);
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Searched in order by suffix with ascii_iends_with; a path with none of these suffixes falls
// through to application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  for (std::size_t i = 0; i < detail::web_file_count; ++i) {
    const auto& file = detail::web_files[i];
    if (file.name == path) return Asset{file.name, content_type_for(file.name), bytes_of(file)};
  }
  return std::nullopt;
}

std::size_t asset_count() { return detail::web_file_count; }

std::string_view asset_path(std::size_t index) {
  return index < detail::web_file_count ? detail::web_files[index].name : std::string_view();
}

Result<std::string> decompress(std::span<const std::uint8_t> brotli) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return AppError::internal("couldn't start the brotli decoder");

  std::string out;
  std::size_t available_in = brotli.size();
  const std::uint8_t* next_in = brotli.data();
  // Output is drained 64 KiB at a time. Each call's output (chunk.size() - available_out bytes) is
  // appended before the result is checked, so bytes written by the final successful call are kept.
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A finished stream with input left over is refused rather than ignored.
        if (available_in != 0) return AppError::internal("embedded asset has trailing bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was handed over at once, so a request for more means the stream ends early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return AppError::internal("embedded asset is cut short");
      case BROTLI_DECODER_RESULT_ERROR:
        return AppError::internal(std::string("embedded asset is damaged: ") +
                                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::string_view content_type_for(std::string_view path) {
  for (const auto& [extension, type] : content_types) {
    if (ascii_iends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::string_view default_content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

std::string_view content_security_policy() {
  // Computed on the first call and kept for the program's life; the view points into the embedded
  // bytes or a literal, so it stays valid.
  static const std::string_view policy = [] {
    auto bytes = resource("csp");
    if (!bytes) return default_content_security_policy();
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Only the first line counts, trimmed of spaces, tabs and line ends: "default-src 'self'
    // \r\nx" gives "default-src 'self'".
    text = trimmed(text.substr(0, text.find('\n')));
    return text.empty() ? default_content_security_policy() : text;
  }();
  return policy;
}

bool built_in_page() { return VELMORA_BUILT_IN_PAGE != 0; }

// An empty span when the build embedded no icon resource.
std::span<const std::uint8_t> app_icon_png() { return resource("icon").value_or(std::span<const std::uint8_t>()); }

}  // namespace velmora::assets
