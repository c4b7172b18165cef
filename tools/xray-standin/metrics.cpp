/*
 * Serves one request per connection on the metrics listener and supplies the memory figures for
 * its JSON. serve_metrics reads a single request head, answers /debug/vars with whatever the vars
 * callback builds at that moment or answers 404, then half-closes the socket.
 */
#include "metrics.hpp"

#include <unistd.h>

#include <fstream>

namespace velmora::standin {

nlohmann::json memory_figures() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  // statm gives sizes in pages, total program size first and resident set second. If the file
  // cannot be read, both stay 0.
  statm >> size_pages >> resident_pages;
  auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // Alloc and TotalAlloc both report resident bytes, and NumGC is always 0.
  return {{"Alloc", resident_pages * page},
          {"TotalAlloc", resident_pages * page},
          {"Sys", size_pages * page},
          {"NumGC", 0}};
}

awaitable<void> serve_metrics(tcp::socket client, std::function<nlohmann::json()> vars) {
  std::string buffer;
  auto head = co_await read_head(client, buffer, 16384);
  if (!head) co_return;
  std::string_view line = std::string_view(*head).substr(0, head->find("\r\n"));
  // Cutting at the last space removes the HTTP version, and the query is cut next, so "GET
  // /debug/vars?x=1 HTTP/1.1" becomes "GET /debug/vars".
  std::string_view target = line.substr(0, line.rfind(' '));
  target = target.substr(0, target.find('?'));
  std::string answer;
  if (target == "GET /debug/vars") {
    // The replace handler substitutes invalid UTF-8 in strings instead of throwing while dumping.
    std::string body = vars().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  } else {
    std::string body = "404 page not found\n";
    answer = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  co_await write_all(client, std::move(answer));
  error_code ignored;
  // Shutting down the send side marks the end of the response; the socket itself closes when
  // client is destroyed at the end of the coroutine.
  client.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace velmora::standin
