#pragma once
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string_view>

namespace velmora::nettest {

// Why a connection or request of the diagnostics failed.
enum class FailKind : std::uint8_t { Reset, Timeout, Refused, Eof, TlsError, Unreachable };

// "reset", "timeout", "refused", "eof", "tls_error", "unreachable".
std::string_view fail_kind_name(FailKind kind);

// The kind of an operating-system socket error: refused; reset or aborted; host or network
// unreachable; an end of file; anything else (timed out, not found, a name that does not resolve)
// counts as a time-out.
FailKind socket_fail_kind(const boost::system::error_code& error);

// A failed request of the diagnostics' own HTTPS fetches: whether its time limit ended it, and the
// error underneath (a socket error, a TLS error, an HTTP parse error, or none).
struct FetchFailure {
  bool timed_out = false;
  boost::system::error_code cause;
};

// Timeout when the time limit (or a socket time-out) ended it; the socket-error kind when the cause is
// an operating-system error; TlsError otherwise (a certificate or protocol failure, or no cause).
FailKind fail_kind_of(const FetchFailure& failure);

}  // namespace velmora::nettest
