/*
 * Serves one HTTP proxy client: it reads the request head, asks the dispatcher for an outbound and
 * relays bytes both ways. The client socket, and later the outbound socket, are registered with
 * the live-connection tracker while the coroutine runs.
 */
#include "inbounds.hpp"
#include "log.hpp"
#include "proxy_request.hpp"

namespace velmora::standin {

awaitable<void> serve_http(tcp::socket client, std::string inbound_tag, Dispatcher& dispatcher, LiveConnections& live) {
  LiveConnections::Sockets sockets{&client};
  LiveConnections::Tracked tracked(live, sockets);
  std::uint64_t id = next_connection_id();
  std::string buffer;
  // The head may be at most 65536 bytes; any bytes the client sent after it stay in buffer.
  auto head = co_await read_head(client, buffer, 65536);
  if (!head) co_return;
  auto request = parse_proxy_request(*head);
  if (!request) {
    log_conn(Level::Info, id, "proxy/http: malformed request");
    co_await write_all(client, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    co_return;
  }
  log_conn(Level::Info, id,
           "proxy/http: request to Method [" + request->method + "] Host [" + request->destination.text() + "]");
  auto outlet = co_await dispatcher.open(id, inbound_tag, request->destination);
  if (!outlet) {
    co_await write_all(client, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    co_return;
  }
  sockets.remote = &outlet->tunnel.socket;
  // Bytes the client sent past its head go upstream before anything read later.
  std::string to_remote = std::move(buffer);
  if (request->tunnel) {
    // A CONNECT client hears success only once the outbound is open; if that write fails, the
    // connection ends without relaying.
    if (!co_await write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
  } else {
    // For a plain request the rewritten head goes in front of those bytes, so the server sees the
    // request first and then the start of its body.
    to_remote.insert(0, request->upstream_head);
  }
  // pending holds the bytes the server sent along with its handshake answer, and they are passed
  // to relay for the client.
  co_await relay(client, outlet->tunnel.socket, std::move(to_remote), std::move(outlet->tunnel.pending),
                 outlet->counters);
  log_conn(Level::Debug, id, "app/proxyman/inbound: connection ends");
}

}  // namespace velmora::standin
