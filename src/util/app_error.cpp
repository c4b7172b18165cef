/*
 * Maps each ErrorKind to a name and a fixed message through a table included from error_texts.inc
 * and indexed by the enum's value. The display and debug texts add the payload for kinds that
 * carry one.
 */
#include "util/app_error.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace velmora {
namespace {

struct Entry {
  std::string_view name;
  std::string_view text;
};

constexpr Entry entries[] = {
#include "error_texts.inc"
};
// Ties the table's length to the kind count, so a kind added without an entry fails to compile;
// entries must follow the enum's order because the index is the tag.
static_assert(std::size(entries) == error_kind_count);

}  // namespace

// Neither lookup checks bounds: the kind must be one of the declared enumerators.
std::string_view error_kind_name(ErrorKind kind) { return entries[static_cast<std::size_t>(kind)].name; }
std::string_view error_text(ErrorKind kind) { return entries[static_cast<std::size_t>(kind)].text; }

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

AppError AppError::io(std::error_code ec) {
  // System and generic codes get the "<message> (os error <code>)" form; codes from other
  // categories use their category's own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io_text(os_error_text(ec.value()));
  return io_text(ec.message());
}

std::string AppError::message() const {
  std::string out(error_text(kind_));
  switch (kind_) {
    // A subscription status is followed by a period, an HTTP status by its number, and a port by "
    // is already in use". Kinds falling to default show the fixed text alone.
    case ErrorKind::SubscriptionInactive:
      out += text_;
      out += '.';
      break;
    case ErrorKind::PanelHttp:
      out += std::to_string(number_);
      break;
    case ErrorKind::PortInUse:
      out += std::to_string(number_);
      out += " is already in use";
      break;
    case ErrorKind::Credentials:
    case ErrorKind::Network:
    case ErrorKind::UnsupportedLink:
    case ErrorKind::CoreStart:
    case ErrorKind::SystemProxy:
    case ErrorKind::Io:
    case ErrorKind::Internal:
      out += text_;
      break;
    default:
      break;
  }
  return out;
}

std::string AppError::debug() const {
  std::string out(error_kind_name(kind_));
  switch (kind_) {
    // Numeric payloads print as digits, so port_in_use(8080) gives the kind's name followed by
    // "(8080)".
    case ErrorKind::PanelHttp:
    case ErrorKind::PortInUse:
      out += "(" + std::to_string(number_) + ")";
      break;
    case ErrorKind::Credentials:
    case ErrorKind::SubscriptionInactive:
    case ErrorKind::Network:
    case ErrorKind::UnsupportedLink:
    case ErrorKind::CoreStart:
    case ErrorKind::SystemProxy:
    case ErrorKind::Io:
    case ErrorKind::Internal:
      out += "(" + text_ + ")";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace velmora
