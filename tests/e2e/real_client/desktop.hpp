#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::e2e {

// Runs a program to its end; its exit code (or 128 + signal) and what it wrote to standard output.
struct ToolRun {
  int code = -1;
  std::string output;
};
ToolRun run_tool(const std::vector<std::string>& args);

// The person at the X display: pointer, keyboard and screenshots, through xdotool and ImageMagick.
namespace desktop {

// The id of the visible top-level window with exactly this title, if there is one.
std::optional<std::string> window_named(const std::string& title);
bool focus(const std::string& window);
bool click_at(int x, int y);
// Turns the mouse wheel at (x, y): `notches` down, or up when negative.
bool scroll_at(int x, int y, int notches);
// Types the text as key presses (one call; callers keep each call short).
bool type(const std::string& text);
// Presses keys by their X names ("Return", "ctrl+a", "BackSpace").
bool keys(const std::vector<std::string>& names);
// The whole screen into a PNG file (folders created).
bool screenshot(const std::filesystem::path& file);

}  // namespace desktop
}  // namespace velmora::e2e
