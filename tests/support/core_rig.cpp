#include "support/core_rig.hpp"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/processes.hpp"
#include "support/test_ca.hpp"
#include "util/atomic_file.hpp"

namespace velmora::test {
namespace fs = std::filesystem;
using nlohmann::json;

// The knobs variable is cleared so cores read no knobs until control() is called, while the record
// variable is set at once so every launch from now on is recorded under this root.
CoreRig::CoreRig(fs::path root, fs::path standin) : root_(std::move(root)), standin_(std::move(standin)) {
  ::unsetenv("VELMORA_STANDIN_CONTROL");
  ::setenv("VELMORA_STANDIN_RECORD", (root_ / "launches").c_str(), 1);
  ::unsetenv("XRAY_LOCATION_ASSET");

  const ServerCert check = TestCa::shared().issue({kCheckHost});
  vpn.set_connectivity_host(kCheckHost);
  vpn.set_tls_identity(check.cert_pem, check.key_pem);

  fs::create_directories(bin_folder());
  fs::create_directories(resources_folder());
  // create_symlink throws when bin/xray already exists, so root must not already hold one.
  fs::create_symlink(standin_, bin_folder() / "xray");
}

CoreRig::~CoreRig() {
  ::unsetenv("VELMORA_STANDIN_CONTROL");
  ::unsetenv("VELMORA_STANDIN_RECORD");
}

std::string CoreRig::ca_file() { return TestCa::shared().ca_file().string(); }

void CoreRig::serve_links(const std::string& token) {
  // The responder reads the list at request time, so links set after this call are served too;
  // each link ends with a newline.
  panel.on("/sub/" + token + "/links", [this](const RecordedRequest&) {
    std::string body;
    for (const auto& link : panel_links()) body += link + "\n";
    return PanelReply::text(body);
  });
}

void CoreRig::set_panel_links(std::vector<std::string> links) {
  std::lock_guard lock(links_mutex_);
  links_ = std::move(links);
}

std::vector<std::string> CoreRig::panel_links() const {
  std::lock_guard lock(links_mutex_);
  return links_;
}

std::vector<pid_t> CoreRig::running_cores() const { return running_children(standin_); }

std::vector<json> CoreRig::launches() const {
  std::vector<std::pair<std::int64_t, json>> found;
  std::error_code ec;
  // A missing launches folder sets ec and yields no entries instead of throwing; unreadable or
  // unparsable files are skipped.
  for (const auto& entry : fs::directory_iterator(root_ / "launches", ec)) {
    if (entry.path().extension() != ".json") continue;
    auto text = read_file(entry.path());
    if (!text) continue;
    auto record = json::parse(*text, nullptr, false);
    if (record.is_discarded()) continue;
    found.emplace_back(record.value("start_ms", std::int64_t{0}), std::move(record));
  }
  // Records without start_ms sort as 0, and stable_sort keeps records with equal times in
  // directory order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json> out;
  for (auto& [at, record] : found) out.push_back(std::move(record));
  return out;
}

std::optional<json> CoreRig::launch_record(pid_t pid) const {
  auto text = read_file(root_ / "launches" / (std::to_string(pid) + ".json"));
  if (!text) return std::nullopt;
  auto record = json::parse(*text, nullptr, false);
  if (record.is_discarded()) return std::nullopt;
  return record;
}

void CoreRig::control(const json& knobs) const {
  const fs::path file = root_ / "control.json";
  // The variable is exported only after the file is written, so a core started in between sees no
  // new path; on failure this throws and the variable keeps its earlier value.
  if (!write_file_atomic(file, knobs.dump()).ok()) throw std::runtime_error("core rig: cannot write " + file.string());
  ::setenv("VELMORA_STANDIN_CONTROL", file.c_str(), 1);
}

}  // namespace velmora::test
