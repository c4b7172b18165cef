/*
 * Test helpers: a readiness assertion that lists the core's output when it fails, a plain HTTP GET
 * over a loopback socket, and a metrics reader built on that GET.
 */
#include "standin_fixture.hpp"
#include "support/loopback_client.hpp"

namespace velmora::test {

::testing::AssertionResult is_ready(StandinProcess& core) {
  if (core.wait_until_ready()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the core did not become ready; it printed:";
  for (const auto& line : core.lines()) failure << "\n  " << line;
  return failure;
}

std::optional<std::pair<unsigned, std::string>> http_get(std::uint16_t port, const std::string& path) {
  LoopbackClient client(port);
  if (!client.connected() || !client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return std::nullopt;
  std::string answer = client.receive_all();
  auto body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 ") || body == std::string::npos) return std::nullopt;
  // The status is the three characters after "HTTP/1.1 ", and the body is whatever follows the
  // first blank line: "HTTP/1.1 204 OK\r\n\r\n" gives {204, ""}.
  return std::pair{static_cast<unsigned>(std::stoul(answer.substr(9, 3))), answer.substr(body + 4)};
}

std::optional<nlohmann::json> debug_vars(std::uint16_t port) {
  auto answer = http_get(port, "/debug/vars");
  if (!answer || answer->first != 200) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  auto document = nlohmann::json::parse(answer->second, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

}  // namespace velmora::test
