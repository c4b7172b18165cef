#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tar_archive.hpp"
#include "util/result.hpp"

namespace velmora::installer {

// Puts the archive's members into `folder`, replacing files of the same name. Every file is first
// written beside its place under a temporary name; only when all of them are written are they
// renamed into place, so a failure while writing leaves the installed client as it was. A running
// program being replaced keeps its old file.
Result<void, std::string> unpack(const std::vector<TarEntry>& entries, const std::filesystem::path& folder);

}  // namespace velmora::installer
