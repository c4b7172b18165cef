#pragma once
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/require.hpp"
#include "tar_archive.hpp"

// What must hold for any package archive the installer reads. Shared by the fuzz target and the unit
// test that replays its corpus.
namespace velmora::fuzz {

// A member written back as a ustar header and its data: the path in the name field, or split at a
// slash into prefix and name when it is longer than the name field.
inline std::string ustar_member(const installer::TarEntry& entry) {
  std::string header(512, '\0');
  const auto put = [&](std::size_t at, std::string_view text) { header.replace(at, text.size(), text); };
  std::string_view name = entry.path, prefix;
  if (name.size() > 100) {
    const auto slash = name.find('/', name.size() - 101);
    require(slash != std::string_view::npos && slash <= 155, "a read path fits a ustar header again");
    prefix = name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  put(0, name);
  put(345, prefix);
  char number[16];
  std::snprintf(number, sizeof number, "%07o", entry.mode);
  put(100, number);
  std::snprintf(number, sizeof number, "%011llo", static_cast<unsigned long long>(entry.data.size()));
  put(124, number);
  header[156] = entry.directory ? '5' : '0';
  put(257, "ustar");
  put(263, "00");
  put(148, "        ");
  unsigned sum = 0;
  for (char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string_view(number, 7));  // six digits and a NUL; the space stays
  std::string member = header + std::string(entry.data);
  member.resize((member.size() + 511) / 512 * 512, '\0');
  return member;
}

inline void check_tar_archive(std::string_view archive) {
  const auto entries = installer::read_tar(archive);
  if (!entries) {
    require(!entries.error().empty(), "a refused archive says why");
    return;
  }
  std::set<std::string> paths;
  std::string again;
  for (const installer::TarEntry& entry : *entries) {
    const std::string& path = entry.path;
    require(!path.empty() && !path.starts_with('/'), "a path is relative and not empty");
    require(path.find('\0') == std::string::npos, "a path holds no NUL");
    std::string_view rest = path;
    for (auto slash = rest.find('/');; slash = rest.find('/')) {
      const std::string_view part = rest.substr(0, slash);
      require(!part.empty() && part != "." && part != "..", "a path never climbs out nor stays in place");
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    require(paths.insert(path).second, "a path comes once");
    require(entry.mode <= 0777, "only permission bits are kept");
    require(!entry.directory || entry.data.empty(), "a folder has no data");
    require(entry.data.empty() || (entry.data.data() >= archive.data() &&
                                   entry.data.data() + entry.data.size() <= archive.data() + archive.size()),
            "a file's data lies inside the archive");
    again += ustar_member(entry);
  }
  again += std::string(1024, '\0');
  const auto read_again = installer::read_tar(again);
  require(read_again.ok() && read_again->size() == entries->size(), "an archive reads back");
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const installer::TarEntry &a = (*entries)[i], &b = (*read_again)[i];
    require(a.path == b.path && a.directory == b.directory && a.mode == b.mode && a.data == b.data,
            "an archive reads back the same");
  }
}

}  // namespace velmora::fuzz
