#pragma once
#include <chrono>

namespace velmora::account {

// How long a request to the panel may take: to connect, and in all. The defaults are the product's;
// tests shorten them.
struct PanelLimits {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds request{15000};
};

}  // namespace velmora::account
