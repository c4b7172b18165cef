#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora {

// The client's one error type. The tag order is fixed: the reconnect loop's set of errors that
// retrying can't mend is a bit mask over these tags.
enum class ErrorKind : std::uint16_t {
  InvalidToken,
  NotSignedIn,
  AccountUnavailable,
  Credentials,
  TokenNotFound,
  SubscriptionInactive,
  DeviceLimit,
  PanelUnreachable,
  PanelHttp,
  Network,
  NoRouteOfKind,
  IncludeEmpty,
  NoVlessLink,
  UnsupportedLink,
  Busy,
  PortInUse,
  CoreStart,
  SystemProxy,
  Io,
  Internal,
};
inline constexpr std::size_t error_kind_count = 20;

class AppError {
 public:
  static AppError invalid_token() { return AppError(ErrorKind::InvalidToken); }
  static AppError not_signed_in() { return AppError(ErrorKind::NotSignedIn); }
  static AppError account_unavailable() { return AppError(ErrorKind::AccountUnavailable); }
  static AppError credentials(std::string text) { return AppError(ErrorKind::Credentials, std::move(text)); }
  static AppError token_not_found() { return AppError(ErrorKind::TokenNotFound); }
  static AppError subscription_inactive(std::string status) {
    return AppError(ErrorKind::SubscriptionInactive, std::move(status));
  }
  static AppError device_limit() { return AppError(ErrorKind::DeviceLimit); }
  static AppError panel_unreachable() { return AppError(ErrorKind::PanelUnreachable); }
  static AppError panel_http(std::uint16_t status) { return AppError(ErrorKind::PanelHttp, {}, status); }
  static AppError network(std::string text) { return AppError(ErrorKind::Network, std::move(text)); }
  static AppError no_route_of_kind() { return AppError(ErrorKind::NoRouteOfKind); }
  static AppError include_empty() { return AppError(ErrorKind::IncludeEmpty); }
  static AppError no_vless_link() { return AppError(ErrorKind::NoVlessLink); }
  static AppError unsupported_link(std::string reason) {
    return AppError(ErrorKind::UnsupportedLink, std::move(reason));
  }
  static AppError busy() { return AppError(ErrorKind::Busy); }
  static AppError port_in_use(std::uint16_t port) { return AppError(ErrorKind::PortInUse, {}, port); }
  static AppError core_start(std::string text) { return AppError(ErrorKind::CoreStart, std::move(text)); }
  static AppError system_proxy(std::string text) { return AppError(ErrorKind::SystemProxy, std::move(text)); }
  static AppError io(std::error_code ec);
  static AppError io_errno(int code) { return io(std::error_code(code, std::system_category())); }
  // An I/O error whose message is already the platform's text.
  static AppError io_text(std::string message) { return AppError(ErrorKind::Io, std::move(message)); }
  static AppError internal(std::string text) { return AppError(ErrorKind::Internal, std::move(text)); }

  ErrorKind kind() const { return kind_; }
  std::uint16_t tag() const { return static_cast<std::uint16_t>(kind_); }
  // The payload text (Credentials, SubscriptionInactive, Network, UnsupportedLink, CoreStart,
  // SystemProxy, Io, Internal); empty for the others.
  const std::string& text() const { return text_; }
  std::uint16_t number() const { return number_; }

  // The display text the user and the web UI see, byte for byte.
  std::string message() const;
  // Variant name, with the payload in parentheses where there is one.
  std::string debug() const;

  bool operator==(const AppError&) const = default;

 private:
  explicit AppError(ErrorKind kind, std::string text = {}, std::uint16_t number = 0)
      : kind_(kind), text_(std::move(text)), number_(number) {}
  ErrorKind kind_;
  std::string text_;
  std::uint16_t number_;
};

std::string_view error_kind_name(ErrorKind kind);
// The fixed part of each variant's message (the whole message for variants without payload).
std::string_view error_text(ErrorKind kind);
// The platform's message for an OS error: "<message> (os error <code>)".
std::string os_error_text(int code);

}  // namespace velmora
