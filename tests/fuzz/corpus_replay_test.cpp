#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/account/fuzz_checks.hpp"
#include "fuzz/app/fuzz_checks.hpp"
#include "fuzz/connection/fuzz_checks.hpp"
#include "fuzz/platform/fuzz_checks.hpp"
#include "fuzz/settings/fuzz_checks.hpp"
#include "util/atomic_file.hpp"

namespace velmora::fuzz {
namespace {

// The seed corpora of the readers of the client's own files, the page's messages and the core's
// outputs run in every ordinary test run too, so a regression there fails without a fuzz build.
TEST(FuzzCorpora, ReplayEveryInput) {
  struct Corpus {
    const char* folder;
    void (*check)(std::string_view);
  };
  const Corpus corpora[] = {
      {"settings/settings_file_corpus", &check_settings_file},
      {"platform/registry_file_corpus", &check_registry_file},
      {"platform/instance_message_corpus", &check_instance_message},
      {"connection/proxy_backup_corpus", &check_proxy_backup},
      {"connection/core_lines_corpus", &check_core_lines},
      {"connection/core_metrics_corpus", &check_core_metrics},
      {"account/credential_files_corpus", &account::fuzz::check_credential_files},
      {"app/bridge_message_corpus", &check_bridge_message},
  };
  for (const Corpus& corpus : corpora) {
    const std::filesystem::path dir = std::filesystem::path(VELMORA_FUZZ_DIR) / corpus.folder;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      auto bytes = read_file(entry.path());
      ASSERT_TRUE(bytes.ok());
      corpus.check(*bytes);
      ++count;
    }
    EXPECT_GT(count, 0u) << dir;
  }
}

}  // namespace
}  // namespace velmora::fuzz
