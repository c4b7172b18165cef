#pragma once
#include <cstddef>
#include <string_view>

namespace velmora::assets::detail {

// One file the build embedded: its lookup name and its bytes [begin, end).
struct EmbeddedFile {
  std::string_view name;
  const unsigned char* begin;
  const unsigned char* end;
};

// Defined by the source that cmake/EmbedAssets.cmake generates. The arrays always hold at least one
// row; only the first *_count rows are real.
extern const EmbeddedFile web_files[];
extern const std::size_t web_file_count;
extern const EmbeddedFile resource_files[];
extern const std::size_t resource_file_count;

}  // namespace velmora::assets::detail
