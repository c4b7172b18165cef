/*
 * Checks how failed network steps are sorted into a FailKind. socket_fail_kind maps socket error
 * codes through a fixed table. fail_kind_of weighs a time-limit flag against the error that caused
 * the failure.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include "diagnostics/nettest/fail_kind.hpp"

namespace velmora::nettest {
namespace {
namespace aerr = boost::asio::error;

TEST(SocketFailKind, FollowsTheSocketErrorTable) {
  // access_denied and host_not_found map to Timeout, as timed_out does. connection_aborted counts
  // as Reset.
  const std::pair<boost::system::error_code, FailKind> table[] = {
      {aerr::connection_refused, FailKind::Refused},
      {aerr::connection_reset, FailKind::Reset},
      {aerr::connection_aborted, FailKind::Reset},
      {aerr::host_unreachable, FailKind::Unreachable},
      {aerr::network_unreachable, FailKind::Unreachable},
      {aerr::eof, FailKind::Eof},
      {aerr::timed_out, FailKind::Timeout},
      {aerr::access_denied, FailKind::Timeout},
      {aerr::host_not_found, FailKind::Timeout},
  };
  for (const auto& [error, kind] : table) EXPECT_EQ(socket_fail_kind(error), kind) << error.message();
}

// A set timed_out flag gives Timeout whatever the cause. Only socket errors are classified; TLS
// and HTTP errors, and an empty cause, all give TlsError.
TEST(FailKindOf, ATimeLimitWinsOverTheCauseAndOnlySocketErrorsAreClassified) {
  EXPECT_EQ(fail_kind_of({.timed_out = true, .cause = aerr::connection_reset}), FailKind::Timeout);
  EXPECT_EQ(fail_kind_of({.cause = aerr::timed_out}), FailKind::Timeout);
  EXPECT_EQ(fail_kind_of({.cause = aerr::connection_reset}), FailKind::Reset);
  EXPECT_EQ(fail_kind_of({.cause = aerr::eof}), FailKind::Eof);
  EXPECT_EQ(fail_kind_of({.cause = boost::asio::ssl::error::stream_truncated}), FailKind::TlsError);
  EXPECT_EQ(fail_kind_of({.cause = boost::beast::http::error::bad_version}), FailKind::TlsError);
  EXPECT_EQ(fail_kind_of({}), FailKind::TlsError);
}

}  // namespace
}  // namespace velmora::nettest
