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
#include "diagnostics/nettest/limit.hpp"
#include "platform/resolver.hpp"
#include "util/result.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::nettest {

using std::chrono::milliseconds;
using Address = boost::asio::ip::address;

// Runs `task` as a task of its own and waits for its result until `limit` passes: none when the limit
// passed first. For work that cannot be interrupted: a task still running then finishes on its own
// and its result is dropped, so it must own everything it reads.
template <class T>
boost::asio::awaitable<std::optional<T>> task_within(runtime::Runtime& runtime, boost::asio::awaitable<T> task,
                                                     Limit& limit);
// The same for a blocking job, run on the runtime's blocking pool. The job answers its own failures in
// its value: it does not throw.
template <class T>
boost::asio::awaitable<std::optional<T>> blocking_within(runtime::Runtime& runtime, std::function<T()> job,
                                                         Limit& limit);
// The addresses of `host` (an address literal as it stands), looked up on the blocking pool within
// `limit`; none when the lookup failed, found nothing or the limit passed.
boost::asio::awaitable<std::optional<std::vector<Address>>> resolve_within(
    runtime::Runtime& runtime, std::shared_ptr<const platform::Resolver> resolver, std::string host, Limit& limit);

// Opens a TCP connection to one of `targets` (tried in turn, all within `limit`) and closes it at once.
boost::asio::awaitable<Result<void, FetchFailure>> tcp_connect_within(
    std::vector<boost::asio::ip::tcp::endpoint> targets, Limit& limit);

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
    Limit& limit);

// A measured time shown in the report, started when made. It reads the real steady clock, not the
// injected timers: a test's manual clock stands still during I/O.
class Stopwatch {
 public:
  Stopwatch();
  // Whole milliseconds since it was made.
  std::uint64_t ms() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace velmora::nettest

#include "diagnostics/nettest/blocking_within.ipp"
