#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::full_device {

// The values one helper session is started with.
struct HelperParams {
  std::string session_id;
  std::uint32_t client_pid = 0;
  // The client's start time as the helper reads it for that process id: a process that has the id
  // but another start time is not the client (ids are reused).
  std::uint64_t client_start = 0;
  bool kill_switch = false;
  std::vector<std::string> servers;  // dotted-quad IPv4 addresses, at least one
  std::string stop_file;
  std::string source_folder;
  std::string xray_sha;      // 64 upper-case hexadecimal characters
  std::string wintun_sha;    // 64 upper-case hexadecimal characters
  std::string template_sha;  // of the exact bytes of tun-template.json
  // The public resolver the DNS policy and the adapter name: its IPv4 and IPv6 addresses.
  std::string dns4;
  std::string dns6;
};

// The text as a PowerShell single-quoted string holds it: every character that would end the
// string (the ASCII quote and U+2018 to U+201B) doubled, which PowerShell reads back as one.
std::string single_quoted_body(std::string_view text);

// The helper script for these values. Every placeholder is replaced in one pass over the template,
// so a value that contains a placeholder's name stays as it is. A server that is not a dotted-quad
// IPv4 address (or no server at all) is refused with "full device mode needs an IPv4 server".
Result<std::string> render_helper_script(const HelperParams& params);

// The template the script is rendered from.
std::string_view helper_script_template();

}  // namespace velmora::full_device
