/*
 * Pins the exact user-facing text, numeric tag and debug form of AppError values, so a change of
 * wording or numbering fails here.
 */
#include <gtest/gtest.h>

#include "util/app_error.hpp"

namespace velmora {
namespace {

struct MessageCase {
  AppError error;
  std::string message;
};

TEST(AppError, MessagesAreExact) {
  // Arguments are spliced in verbatim, even when empty, as "Your subscription is ." shows. An io
  // error prints the system's text for the code followed by "(os error N)".
  const MessageCase cases[] = {
      {AppError::invalid_token(), "That access key isn't valid. Check you copied all of it."},
      {AppError::not_signed_in(), "not signed in"},
      {AppError::credentials("denied"), "credential store: denied"},
      {AppError::subscription_inactive("expired"), "Your subscription is expired."},
      {AppError::subscription_inactive(""), "Your subscription is ."},
      {AppError::panel_http(502), "panel returned HTTP 502"},
      {AppError::network("timed out"), "network error: timed out"},
      {AppError::unsupported_link("bad port"), "unsupported link: bad port"},
      {AppError::busy(), "already connected or connecting"},
      {AppError::port_in_use(1081), "port 1081 is already in use"},
      {AppError::core_start("x"), "core failed to start: x"},
      {AppError::system_proxy("y"), "system proxy: y"},
      {AppError::internal(""), "internal: "},
      {AppError::io(std::error_code(2, std::system_category())), "io: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.debug();
}

TEST(AppError, FixedMessageLengthsMatch) {
  // For the long fixed messages, only the length is pinned; any edit to their wording changes it.
  const std::pair<AppError, std::size_t> lengths[] = {
      {AppError::invalid_token(), 56},       {AppError::not_signed_in(), 13},
      {AppError::account_unavailable(), 36}, {AppError::token_not_found(), 35},
      {AppError::device_limit(), 139},       {AppError::panel_unreachable(), 125},
      {AppError::no_route_of_kind(), 112},   {AppError::include_empty(), 115},
      {AppError::no_vless_link(), 35},       {AppError::busy(), 31},
  };
  // On failure, debug() names which error had the wrong length.
  for (const auto& [error, length] : lengths) EXPECT_EQ(error.message().size(), length) << error.debug();
}

TEST(AppError, TagsFollowTheTable) {
  // invalid_token is tag 0, busy is 14 and internal is 19. In the debug form, a payload appears in
  // parentheses, and an error without one is its bare name.
  EXPECT_EQ(AppError::invalid_token().tag(), 0);
  EXPECT_EQ(AppError::busy().tag(), 14);
  EXPECT_EQ(AppError::internal("x").tag(), 19);
  EXPECT_EQ(AppError::port_in_use(80).debug(), "PortInUse(80)");
  EXPECT_EQ(AppError::busy().debug(), "Busy");
}

}  // namespace
}  // namespace velmora
