#pragma once
#include <optional>
#include <string>

#include "util/guarded.hpp"

namespace velmora {

// Why start-up could not switch off a full device session an earlier run left running, kept for the
// rest of the run: the page that began to listen only after `velmora:disconnect-failed` was sent
// learns it here. A later failure replaces an earlier one, as each event replaces the page's line, so
// a page that asks shows what one that heard every event shows.
struct RestoreFailure : Guarded<std::optional<std::string>> {};

}  // namespace velmora
