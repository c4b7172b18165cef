#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin_configs.hpp"
#include "standin_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace velmora::test {

// Base of the stand-in tests: a temporary folder, and the check that no stand-in outlives a test.
class StandinTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_THAT(child_processes(), ::testing::IsEmpty()) << "a process started by the test is still running";
  }

  std::unique_ptr<StandinProcess> start(const nlohmann::json& config,
                                        std::vector<std::pair<std::string, std::string>> environment = {}) {
    StandinProcess::Options options;
    options.config = configs::write_config(dir_.path(), config);
    options.environment = std::move(environment);
    return std::make_unique<StandinProcess>(std::move(options));
  }

  TempDir dir_;
};

// Waits for the core's started line; on failure the message shows everything it printed.
::testing::AssertionResult is_ready(StandinProcess& core);

// GET `path` on 127.0.0.1:`port`: the status code and the body.
std::optional<std::pair<unsigned, std::string>> http_get(std::uint16_t port, const std::string& path);
// The /debug/vars document of a core whose metrics listen on `port`.
std::optional<nlohmann::json> debug_vars(std::uint16_t port);

using test::eventually;

}  // namespace velmora::test
