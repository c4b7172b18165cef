#pragma once
#include <chrono>
#include <functional>

namespace velmora::test {

// Checks `condition` again and again until it holds; false when `limit` passes first. The limit only
// keeps a broken test from hanging, so it is generous: no test may rely on it running out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace velmora::test
