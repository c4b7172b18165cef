#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

// The stores set a damaged file aside as "<file>.bad" (or a numbered name after it). A copy an earlier
// set-aside left there must never make the next one fail: the stores' tables run each case with one.
namespace velmora::test {

enum class OlderCopy { None, File, Folder };

struct OlderCopyCase {
  const char* name;
  OlderCopy kind;
};
inline constexpr OlderCopyCase kOlderCopies[] = {
    {"no older copy", OlderCopy::None},
    {"an older copy that is a file", OlderCopy::File},
    {"an older copy that is a folder", OlderCopy::Folder},
};

// What an older folder copy holds, so that it is told apart from a folder set aside after it.
inline constexpr const char* kOlderCopyMark = "older-copy";

// Puts the older copy at "<file>.bad" (removing every earlier copy first).
inline void plant_older_copy(const std::filesystem::path& file, OlderCopy kind) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with(file.filename().string() + ".bad")) fs::remove_all(entry.path());
  const fs::path bad = file.string() + ".bad";
  if (kind == OlderCopy::File) write_text(bad, "older copy");
  if (kind == OlderCopy::Folder) {
    fs::create_directory(bad);
    write_text(bad / kOlderCopyMark, "older copy");
  }
}

// Every "<file>.bad…" beside the file.
inline std::vector<std::filesystem::path> set_aside_copies(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with(file.filename().string() + ".bad")) copies.push_back(entry.path());
  return copies;
}

// A copy of this type set aside from the file, the older folder copy not counted.
inline bool set_aside_as(const std::filesystem::path& file, std::filesystem::file_type type) {
  namespace fs = std::filesystem;
  for (const auto& copy : set_aside_copies(file))
    if (fs::symlink_status(copy).type() == type && !fs::exists(fs::symlink_status(copy / kOlderCopyMark))) return true;
  return false;
}

// An older folder copy is never touched by a later set-aside.
inline bool older_folder_kept(const std::filesystem::path& file) {
  return file_text(std::filesystem::path(file.string() + ".bad") / kOlderCopyMark) == "older copy";
}

}  // namespace velmora::test
