/*
 * Runs outside programs to drive and capture the X display. run_tool spawns one with its standard
 * output on a pipe, reads that to the end, then reaps it for its exit code. Each desktop helper
 * builds an xdotool or ImageMagick argument list and reports success as exit code 0.
 */
#include "e2e/real_client/desktop.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velmora::e2e {

ToolRun run_tool(const std::vector<std::string>& args) {
  ToolRun run;
  int out[2];
  // With no arguments or no pipe, the result keeps code -1 and empty output.
  if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  // A failed spawn still drains the pipe, then returns with code -1.
  if (spawned != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) reports 137.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

namespace desktop {

std::optional<std::string> window_named(const std::string& title) {
  // The anchors make the pattern match the whole title; only the first id printed is kept.
  auto run = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  if (run.code != 0) return std::nullopt;
  auto end = run.output.find('\n');
  std::string id = run.output.substr(0, end);
  if (id.empty()) return std::nullopt;
  return id;
}

bool focus(const std::string& window) { return run_tool({"xdotool", "windowfocus", "--sync", window}).code == 0; }

bool click_at(int x, int y) {
  return run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).code == 0;
}

bool scroll_at(int x, int y, int notches) {
  // X buttons 4 and 5 are wheel up and down: -3 clicks button 4 three times.
  const std::string button = notches < 0 ? "4" : "5";
  return run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                   std::to_string(notches < 0 ? -notches : notches), button})
             .code == 0;
}

// "--" stops text beginning with a dash being read as an option.
bool type(const std::string& text) { return run_tool({"xdotool", "type", "--delay", "20", "--", text}).code == 0; }

bool keys(const std::vector<std::string>& names) {
  std::vector<std::string> args{"xdotool", "key", "--delay", "20"};
  args.insert(args.end(), names.begin(), names.end());
  return run_tool(args).code == 0;
}

bool screenshot(const std::filesystem::path& file) {
  std::error_code ec;
  // A failure here is ignored; import's exit code decides the result.
  std::filesystem::create_directories(file.parent_path(), ec);
  return run_tool({"import", "-window", "root", file.string()}).code == 0;
}

}  // namespace desktop
}  // namespace velmora::e2e
