/*
 * Tests probe_state_of, which reads a service probe body into a ProbeState. It is strict: the
 * state must be an exact lowercase string, and a duplicate key, a non-string value, a different
 * key, trailing text or an empty body all give Unknown. Surrounding spaces and a bare array
 * holding "ok" are accepted.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/service_probe.hpp"

namespace velmora::nettest {
namespace {

TEST(ProbeStateOf, TakesTheStateExactlyAsWritten) {
  const std::pair<const char*, ProbeState> table[] = {
      {R"({"state":"ok","load":0.3})", ProbeState::Ok},
      {R"({"state":"busy"})", ProbeState::Busy},
      {R"( {"state":"off"} )", ProbeState::Off},
      {R"(["ok"])", ProbeState::Ok},
      {R"({"state":"OK"})", ProbeState::Unknown},
      {R"({"state":"ok "})", ProbeState::Unknown},
      {R"({"state":"ok","state":"ok"})", ProbeState::Unknown},
      {R"({"state":1})", ProbeState::Unknown},
      {R"({"status":"ok"})", ProbeState::Unknown},
      {R"({"state":"ok"} x)", ProbeState::Unknown},
      {"", ProbeState::Unknown},
  };
  for (const auto& [body, state] : table) EXPECT_EQ(probe_state_of(body), state) << body;
}

}  // namespace
}  // namespace velmora::nettest
