/*
 * Finds this process's children that run a given executable by scanning the numeric entries of
 * /proc. For each one, it reads the parent pid from `stat` and compares the resolved `exe` link
 * with the canonical executable path.
 */
#include "support/child_processes.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace velmora::test {
namespace fs = std::filesystem;

namespace {

std::optional<pid_t> parent_of(const fs::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string content;
  std::getline(stat, content);
  // The command name in parentheses may itself contain spaces or ')', so parsing starts after the
  // last ')'. For example, "12 (a) b) S 99 …" gives state S and parent 99.
  auto close = content.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  if (std::sscanf(content.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return parent;
}

}  // namespace

std::vector<pid_t> running_children(const fs::path& executable) {
  std::error_code ec;
  // The path is canonicalised because the `exe` link holds a fully resolved path.
  fs::path wanted = fs::canonical(executable, ec);
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // An unreadable `stat` gives nullopt, which never equals our pid, so the entry is skipped.
    if (parent_of(entry.path()) != ::getpid()) continue;
    std::error_code link_error;
    // Unreadable links, such as those of zombies, set `link_error` and are skipped.
    fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (!link_error && exe == wanted) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

}  // namespace velmora::test
