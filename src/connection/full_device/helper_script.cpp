/*
 * Turns HelperParams into the PowerShell helper script by filling the placeholders of
 * helper_script_template. Each string value but the servers is pasted inside single quotes and so
 * goes through single_quoted_body; servers are checked as dotted quads and joined as quoted,
 * comma-separated items of an @() array; numbers and the kill switch become PowerShell literals.
 */
#include "connection/full_device/helper_script.hpp"

#include <array>
#include <utility>

#include "xray/ip_text.hpp"

namespace velmora::full_device {

namespace {

// U+2018 to U+201B in UTF-8: E2 80 98 to E2 80 9B.
std::size_t quote_length(std::string_view text, std::size_t at) {
  // The byte length of the quote character at `at`: one for the ASCII quote, three for U+2018 to
  // U+201B, zero otherwise; at + 2 < size guards the read of the third byte.
  if (text[at] == '\'') return 1;
  if (at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xE2 &&
      static_cast<unsigned char>(text[at + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

// Fifteen characters is the longest dotted quad, as in 255.255.255.255.
bool is_dotted_quad(const std::string& text) { return text.size() <= 15 && xray::is_ipv4_text(text); }

}  // namespace

std::string single_quoted_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The same bytes are appended twice, so a curly quote is doubled as itself.
    if (std::size_t quote = quote_length(text, i)) {
      out.append(text.substr(i, quote));
      out.append(text.substr(i, quote));
      i += quote;
    } else {
      out += text[i++];
    }
  }
  return out;
}

Result<std::string> render_helper_script(const HelperParams& params) {
  if (params.servers.empty()) return AppError::system_proxy("full device mode needs an IPv4 server");
  std::string servers;
  for (const auto& server : params.servers) {
    if (!is_dotted_quad(server)) return AppError::system_proxy("full device mode needs an IPv4 server");
    if (!servers.empty()) servers += ",";
    servers += "'" + server + "'";
  }
  const std::array<std::pair<std::string_view, std::string>, 12> values{{
      {"__ID__", single_quoted_body(params.session_id)},
      {"__PID__", std::to_string(params.client_pid)},
      {"__PID_START__", std::to_string(params.client_start)},
      {"__KILL__", params.kill_switch ? "$true" : "$false"},
      {"__SERVERS__", servers},
      {"__STOP__", single_quoted_body(params.stop_file)},
      {"__SRC__", single_quoted_body(params.source_folder)},
      {"__XRAY_SHA__", single_quoted_body(params.xray_sha)},
      {"__WINTUN_SHA__", single_quoted_body(params.wintun_sha)},
      {"__TEMPLATE_SHA__", single_quoted_body(params.template_sha)},
      {"__DNS4__", single_quoted_body(params.dns4)},
      {"__DNS6__", single_quoted_body(params.dns6)},
  }};
  const std::string_view text = helper_script_template();
  std::string out;
  out.reserve(text.size() + 512);
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    // Only positions starting with two underscores are tried; no name in the table is a prefix of
    // another, and output is never rescanned.
    if (text.compare(i, 2, "__") == 0) {
      for (const auto& [name, value] : values) {
        if (text.compare(i, name.size(), name) == 0) {
          out += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace velmora::full_device
