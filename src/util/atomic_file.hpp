#pragma once
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace velmora {

struct AtomicWriteOptions {
  // The temporary file beside the target; empty means "<target>.tmp".
  std::filesystem::path temp_path;
  // Permission bits of the new file (0600 for files that hold secrets).
  unsigned mode = 0644;
  // Flushed to disk before the rename. A file that is read at once and means nothing after a crash
  // (the core's configuration) skips the flush: the rename alone still never shows a torn file.
  bool durable = true;
};

// Writes the bytes to a temporary file, flushes it to disk (when durable) and renames it over the
// target, so a crash leaves either the old file or the new one, never a torn one. Missing parent
// folders are created.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Reads a whole regular file, following links; anything else (a FIFO, a device) is refused without
// waiting on it. The error is the I/O error (not-found included). Files in the client's own folders
// are read with read_own_file instead.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace velmora
