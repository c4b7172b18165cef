#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/account/fuzz_checks.hpp"
#include "fuzz/app/fuzz_checks.hpp"
#include "fuzz/connection/fuzz_checks.hpp"
#include "fuzz/diagnostics/fuzz_checks.hpp"
#include "fuzz/installer/fuzz_checks.hpp"
#include "fuzz/net/fuzz_checks.hpp"
#include "fuzz/platform/fuzz_checks.hpp"
#include "fuzz/settings/fuzz_checks.hpp"
#include "fuzz/update/fuzz_checks.hpp"
#include "fuzz/util/fuzz_checks.hpp"
#include "util/atomic_file.hpp"

namespace velmora::fuzz {
namespace {

// The seed corpora of the readers of the client's own files, the page's messages, the core's outputs
// and what comes from outside (signed files, packages, the network test's answers, the helper's
// files, the system's files) run in every ordinary test run too, so a regression there fails without a fuzz build.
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
      {"account/remote_config_corpus", &account::fuzz::check_remote_config},
      {"update/update_manifest_corpus", &check_update_manifest},
      {"util/minisign_corpus", &check_minisign},
      {"installer/tar_archive_corpus", &check_tar_archive},
      {"diagnostics/probe_body_corpus", &check_probe_body},
      {"diagnostics/link_scan_corpus", &check_link_scan},
      {"net/http_date_corpus", &check_http_date},
      {"diagnostics/trace_line_corpus", &check_trace_line},
      {"platform/proc_stat_corpus", &check_proc_stat},
      {"diagnostics/report_queue_corpus", &check_report_queue},
      {"connection/helper_markers_corpus", &check_helper_markers},
      {"platform/user_dirs_corpus", &check_user_dirs},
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
