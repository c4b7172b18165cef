#pragma once
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::account {

// The panel address of one request: the base address as `parse_url` reads it, with one trailing empty
// path segment dropped, then /sub/<token>/<leaf> (each percent-encoded as a path segment), then the
// base's query and fragment. A base that is no URL by that reader (user information included) or has
// no path of its own ("mailto:x") is Internal "panel URL cannot be a base"; a dot-segment token ("."
// or "..") is InvalidToken, since it would climb out of the path.
Result<std::string> panel_endpoint(std::string_view base, std::string_view token, std::string_view leaf);

}  // namespace velmora::account
