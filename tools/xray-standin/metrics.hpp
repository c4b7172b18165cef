#pragma once
#include <functional>
#include <nlohmann/json.hpp>

#include "io.hpp"

namespace velmora::standin {

// Answers one HTTP request on the metrics listener: GET /debug/vars gets the document that `vars` builds,
// any other path 404. The connection is closed after the answer.
awaitable<void> serve_metrics(tcp::socket client, std::function<nlohmann::json()> vars);

// The "memstats" member: the process's resident and virtual sizes stand in for the Go figures.
nlohmann::json memory_figures();

}  // namespace velmora::standin
