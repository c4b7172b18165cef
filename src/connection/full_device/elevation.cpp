/*
 * Builds and runs the elevation prompt. The script is re-encoded as UTF-16LE and base64, because
 * the encoded-command argument takes that form. It is embedded in a command that asks for RunAs
 * and exits 1 when that fails. That command is run through the first executable elevation program
 * found in the core folders. The prompt's exit status becomes a Status: success only on exit code
 * 0.
 */
#include "connection/full_device/elevation.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"

namespace velmora::full_device {

namespace fs = std::filesystem;

namespace {

// Writes one 16-bit unit, low byte first.
void put_unit(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

std::string utf16le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp = next_code_point(text, at);
    // Code points above the basic plane become a surrogate pair; U+1F600 leaves 0xF600 and gives
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(out, 0xD800 + (cp >> 10));
      put_unit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_unit(out, cp);
    }
  }
  return out;
}

}  // namespace

std::string encode_script(std::string_view script) { return base64_encode(utf16le(script)); }

// The script is inside single quotes, which base64 output never contains.
std::string elevation_command_text(std::string_view script) {
  return "try { Start-Process -FilePath powershell -ArgumentList "
         "'-NoProfile','-ExecutionPolicy','Bypass','-WindowStyle','Hidden','-EncodedCommand','" +
         encode_script(script) + "' -Verb RunAs -WindowStyle Hidden -ErrorAction Stop } catch { exit 1 }";
}

std::vector<std::string> elevation_arguments(std::string_view script) {
  return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", elevation_command_text(script)};
}

std::optional<fs::path> elevation_program(const CoreLocations& locations) {
  for (const auto& folder : locations.core_folders) {
    fs::path candidate = folder / kElevationProgram;
    std::error_code ec;
    // The first folder holding a regular file that this process may execute wins.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Status run_elevated(const std::optional<fs::path>& program, std::string_view script,
                    const std::function<void(std::shared_ptr<platform::Child>)>& opened) {
  const std::string asking = "couldn't ask for administrator rights: ";
  if (!program) return AppError::system_proxy(asking + "No such file or directory (os error 2)");
  platform::SpawnOptions options;
  options.program = *program;
  options.args = elevation_arguments(script);
  auto child = platform::spawn(options);
  if (!child) return AppError::system_proxy(asking + child.error().text());
  // The child is handed over before the blocking wait, so the caller holds it while the prompt is
  // open.
  if (opened) opened(*child);
  const platform::ExitStatus status = (*child)->wait();
  // A prompt killed by a signal never gave the user's answer.
  if (status.signal) {
    const char* name = ::sigdescr_np(status.signal);
    return AppError::system_proxy(asking + "the prompt ended by signal " + std::to_string(status.signal) +
                                  (name ? std::string(" (") + name + ")" : std::string()));
  }
  // Neither a signal nor an exit code was reported, so the answer is unknown.
  if (!status.code) return AppError::system_proxy(asking + "its exit code could not be read");
  // Any non-zero code, including the catch block's 1, counts as the user declining.
  if (*status.code != 0) return AppError::system_proxy("administrator access was declined");
  return {};
}

}  // namespace velmora::full_device
