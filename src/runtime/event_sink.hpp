#pragma once
#include <string>

namespace velmora::runtime {

// Where the events for the page go: every window receives them. The window shell is one; the layers
// below it know only this much of it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends an event with a JSON payload. Thread-safe; never waits; failures are dropped.
  virtual void emit(std::string event, std::string payload_json) = 0;
};

}  // namespace velmora::runtime
