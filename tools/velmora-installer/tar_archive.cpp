/*
 * Turns an in-memory ustar archive into a list of TarEntry values, checking every header before
 * returning any entry. read_tar walks 512-byte blocks. For each header it reads the checksum,
 * magic, size and mode with octal and field, joins the name to its prefix and cleans it with
 * clean_path. It then takes the member's data as a view into the archive and skips to the next
 * block boundary. An all-zero block ends the archive; running out of bytes before one is an error.
 */
#include "tar_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

namespace velmora::installer {
namespace {

constexpr std::size_t kBlock = 512;

// A NUL-terminated (or full-width) text field.
std::string_view field(std::string_view header, std::size_t offset, std::size_t size) {
  std::string_view f = header.substr(offset, size);
  return f.substr(0, f.find('\0'));
}

// An octal number field, padded with spaces or NULs; none when it holds anything else.
std::optional<std::uint64_t> octal(std::string_view header, std::size_t offset, std::size_t size) {
  std::string_view f = header.substr(offset, size);
  while (!f.empty() && (f.front() == ' ')) f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  // More than 21 octal digits could exceed 64 bits; 21 digits give at most 63.
  if (f.empty() || f.size() > 21) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool checksum_holds(std::string_view header, std::uint64_t expected) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  return sum == expected;
}

// The member's path without a leading "./" or a trailing "/", refused when it could leave the folder.
Result<std::string, std::string> clean_path(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with("/")) path.pop_back();
  if (path.empty() || path.starts_with("/")) return fail("unsafe path in the package: " + path);
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Each part between slashes must be a real name: "a//b", "a/./b" and "a/../b" are all refused.
    if (part.empty() || part == "." || part == "..") return fail("unsafe path in the package: " + path);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

}  // namespace

Result<std::vector<TarEntry>, std::string> read_tar(std::string_view archive) {
  std::vector<TarEntry> entries;
  std::set<std::string> seen;
  std::size_t at = 0;
  while (true) {
    // at never passes archive.size() because of the checks below, so this subtraction cannot wrap.
    if (archive.size() - at < kBlock) return fail(std::string("the package ends early"));
    const std::string_view header = archive.substr(at, kBlock);
    // The first all-zero block is taken as the end; nothing after it is read.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    at += kBlock;

    auto sum = octal(header, 148, 8);
    if (!sum || !checksum_holds(header, *sum)) return fail(std::string("damaged header in the package"));
    if (field(header, 257, 6) != "ustar") return fail(std::string("the package is not a ustar archive"));
    auto size = octal(header, 124, 12);
    auto mode = octal(header, 100, 8);
    if (!size || !mode) return fail(std::string("damaged header in the package"));

    std::string name(field(header, 0, 100));
    const std::string_view prefix = field(header, 345, 155);
    // ustar splits names longer than 100 bytes into a prefix at 345 and the name at 0; the two
    // join with a slash.
    if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    const char type = header[156];
    // `tar -C folder -cf package .` starts with the folder itself.
    if (type == '5' && *size == 0 && (name == "." || name == "./")) continue;
    auto path = clean_path(std::move(name));
    if (!path) return path.error();

    TarEntry entry;
    entry.path = std::move(*path);
    // Only the permission bits are kept; the set-user-ID, set-group-ID and sticky bits are
    // dropped.
    entry.mode = static_cast<unsigned>(*mode & 0777);
    if (type == '5') {
      entry.directory = true;
    } else if (type != '0' && type != '\0') {
      return fail("unsupported member in the package: " + entry.path);
    }
    // Paths are compared after cleaning, so "./bin" and "bin" count as the same member.
    if (!seen.insert(entry.path).second) return fail("the package holds " + entry.path + " twice");
    if (*size > archive.size() - at) return fail(std::string("the package ends early"));
    if (!entry.directory) entry.data = archive.substr(at, *size);
    // Data is padded to whole blocks: a 1000-byte file takes (1000 + 511) / 512 * 512 = 1024
    // bytes. The check above keeps *size small enough that this sum cannot overflow.
    at += (*size + kBlock - 1) / kBlock * kBlock;
    // The padding itself must also be present.
    if (at > archive.size()) return fail(std::string("the package ends early"));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace velmora::installer
