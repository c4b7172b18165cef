/*
 * Maps diagnostics failures to a FailKind and names each kind: socket errors by their code, and
 * fetch failures first by their time-out flag, then by the category of their error.
 */
#include "diagnostics/nettest/fail_kind.hpp"

#include <boost/asio/error.hpp>

namespace velmora::nettest {
namespace aerr = boost::asio::error;

std::string_view fail_kind_name(FailKind kind) {
  switch (kind) {
    case FailKind::Reset:
      return "reset";
    case FailKind::Timeout:
      return "timeout";
    case FailKind::Refused:
      return "refused";
    case FailKind::Eof:
      return "eof";
    case FailKind::TlsError:
      return "tls_error";
    case FailKind::Unreachable:
      return "unreachable";
  }
  // A value outside the enumerators reads as "timeout".
  return "timeout";
}

FailKind socket_fail_kind(const boost::system::error_code& error) {
  if (error == aerr::connection_refused) return FailKind::Refused;
  if (error == aerr::connection_reset || error == aerr::connection_aborted) return FailKind::Reset;
  if (error == aerr::host_unreachable || error == aerr::network_unreachable) return FailKind::Unreachable;
  if (error == aerr::eof) return FailKind::Eof;
  return FailKind::Timeout;
}

FailKind fail_kind_of(const FetchFailure& failure) {
  const auto& cause = failure.cause;
  if (failure.timed_out || cause == aerr::timed_out) return FailKind::Timeout;
  // Only operating-system errors and end of file are sorted by socket kind; an empty cause and any
  // other category, such as TLS or HTTP parse, fall to TlsError.
  if (cause && (cause.category() == boost::system::system_category() || cause == aerr::eof))
    return socket_fail_kind(cause);
  return FailKind::TlsError;
}

}  // namespace velmora::nettest
