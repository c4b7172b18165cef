#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nettest/fail_kind.hpp"
#include "platform/resolver.hpp"
#include "util/result.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::nettest {

using std::chrono::milliseconds;
using Address = boost::asio::ip::address;

// Runs a blocking job on the runtime's blocking pool and waits for it at most `limit`: none when the
// limit passed first. A job still running then finishes on its own; its result is dropped. The job
// answers its own failures in its value: it does not throw.
boost::asio::awaitable<std::optional<std::vector<Address>>> resolve_within(
    runtime::Runtime& runtime, std::shared_ptr<const platform::Resolver> resolver, std::string host,
    milliseconds limit);
template <class T>
boost::asio::awaitable<std::optional<T>> blocking_within(runtime::Runtime& runtime, std::function<T()> job,
                                                         milliseconds limit);

// Opens a TCP connection to one of `targets` (tried in turn, all within `limit`) and closes it at once.
boost::asio::awaitable<Result<void, FetchFailure>> tcp_connect_within(
    std::vector<boost::asio::ip::tcp::endpoint> targets, milliseconds limit);

// The head of an HTTPS answer.
struct AnswerHead {
  unsigned status = 0;
  std::optional<std::string> date;  // the "date" header as sent
};

// One HTTPS request of the diagnostics: TCP to `target`, TLS presenting `server_name` (no server name
// for an address literal) without checking the certificate, "GET <path>" with only the Host and an
// accept-anything header, and the answer's head. No redirect is followed: a redirect is an answer.
// Everything within `limit`.
boost::asio::awaitable<Result<AnswerHead, FetchFailure>> https_get_head(
    std::vector<boost::asio::ip::tcp::endpoint> targets, std::string server_name, std::uint16_t port, std::string path,
    milliseconds limit);

// Whole milliseconds since `start` on the steady clock.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start);

}  // namespace velmora::nettest

#include "diagnostics/nettest/blocking_within.ipp"
