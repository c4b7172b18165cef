// Stands in for the elevated helper script: plays its file protocol step by step (the checked
// copies, `session`, the heartbeat every 2 s, `ready-`, `trace.log`, watching the client and the
// stop file, `done-`, `error-`) and routes nothing. Knobs (VELMORA_HELPER_CONTROL): "check_after"
// (a file whose existence it waits for before its checks), "fail_check" (a file name whose check fails), "error" (the
// text the session fails with after its checks), "error_hex" (bytes written as the error marker before going on to
// ready), "never_ready", "stop_heartbeat", "outlast_successor_ms" (after its first trace line the teardown waits,
// up to this long, until `session` names another session), "never_done", "ignore_client_exit", "stall_while" (a file
// while which exists the supervision loop stands in a silent tunnel start), "stall_starting" (a file while which
// exists the first tunnel start, before the ready marker, stands as silent).
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "build_settings.hpp"
#include "control.hpp"
#include "helper_values.hpp"
#include "platform/proc_stat.hpp"
#include "util/environment.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmora::standin;

namespace {

fs::path helper_folder() {
  const auto program_files = velmora::environment_variable("ProgramFiles");
  return fs::path(program_files && !program_files->empty() ? *program_files : velmora::build::program_files) /
         "velmora-helper";
}

struct Helper {
  HelperValues v;
  nlohmann::json knobs;
  fs::path dir = helper_folder();

  void trace(const std::string& message) const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char line_start[40];
    std::snprintf(line_start, sizeof line_start, "%s.%03d ", stamp, static_cast<int>(millis));
    std::ofstream(dir / "trace.log", std::ios::app | std::ios::binary) << line_start << v.id << " " << message << "\n";
  }

  // Whole files only: a reader never sees half a marker.
  void marker(const std::string& name, const std::string& text) const {
    const fs::path temporary = dir / ("." + name + ".tmp");
    std::ofstream(temporary, std::ios::binary) << text;
    std::error_code ec;
    fs::rename(temporary, dir / name, ec);
  }

  [[noreturn]] void fail(const std::string& message) const {
    trace("failed: " + message);
    marker("error-" + v.id, message + "\n");
    ::_exit(1);  // every marker and trace line is already written and closed
  }

  bool stop_requested() const {
    std::error_code ec;
    return fs::exists(v.stop_file, ec);
  }

  // The client is the process with its id and its start time; a zombie has ended.
  bool client_running() const {
    const auto stat = velmora::platform::read_proc_stat(static_cast<pid_t>(v.client_pid));
    return stat && stat->state != 'Z' && stat->start_ticks == v.client_start;
  }

  static std::string sha256_hex(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return velmora::hex_upper(std::span(digest, size));
  }

  void remove_old_markers() const {
    std::error_code ec;
    const auto day_ago = fs::file_time_type::clock::now() - 24h;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      bool marker_name = false;
      for (const char* kind : {"ready-", "done-", "error-", "heartbeat-"}) marker_name |= name.rfind(kind, 0) == 0;
      std::error_code time_ec;
      if (marker_name && entry.is_regular_file() && entry.last_write_time(time_ec) < day_ago && !time_ec)
        fs::remove(entry.path(), time_ec);
    }
  }

  void check_copies() const {
    // A test that changes a file of the source folder first tells the helper when it is done.
    if (const std::string flag = knobs.value("check_after", ""); !flag.empty())
      while (!fs::exists(flag) && !stop_requested()) std::this_thread::sleep_for(20ms);
    const std::string failing = knobs.value("fail_check", "");
    for (const auto& [name, expected] : v.expected) {
      std::error_code ec;
      fs::remove(dir / name, ec);
      fs::copy_file(fs::path(v.source_folder) / name, dir / name, fs::copy_options::overwrite_existing, ec);
      const std::string digest = ec ? std::string() : sha256_hex(dir / name);
      if (digest.empty() || !velmora::ascii_iequals(digest, expected) || name == failing) {
        fs::remove(dir / name, ec);
        fail(name + " failed its integrity check");
      }
    }
  }

  void write_tunnel_config() const {
    std::ifstream in(dir / "tun-template.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto at = text.find("__IFACE__"); at != std::string::npos; at = text.find("__IFACE__", at + 2))
      text.replace(at, 9, "lo");
    std::ofstream(dir / "tun.json", std::ios::binary) << text;
  }

  // The first word of `session`: the session that last started.
  std::string session_named() const {
    std::ifstream in(dir / "session");
    std::string id;
    in >> id;
    return id;
  }

  void tear_down() const {
    trace(std::string("stopping: stop requested=") + (stop_requested() ? "True" : "False") +
          ", app running=" + (client_running() ? "True" : "False"));
    // A teardown still under way when a successor starts.
    const auto outlast =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(knobs.value("outlast_successor_ms", 0));
    while (session_named() == v.id && std::chrono::steady_clock::now() < outlast) std::this_thread::sleep_for(20ms);
    if (knobs.value("never_done", false)) ::_exit(0);
    std::error_code ec;
    // A helper that started after this one was told to stop has written its own.
    if (session_named() == v.id) fs::remove(dir / "session", ec);
    fs::remove(dir / ("heartbeat-" + v.id), ec);
    marker("done-" + v.id, "ok\n");
    trace("torn down");
  }

  int run() {
    if (stop_requested()) return 0;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (fs::file_size(dir / "trace.log", ec) > 204800 && !ec) fs::remove(dir / "trace.log", ec);
    remove_old_markers();
    trace(std::string("session started (kill switch: ") + (v.kill_switch ? "True" : "False") + ")");
    check_copies();
    marker("session", v.id + (v.kill_switch ? " 1" : " 0") + "\n");
    write_tunnel_config();
    // The script's first tunnel start: no heartbeat yet, no trace line and no look at the stop file.
    if (const std::string stall = knobs.value("stall_starting", ""); !stall.empty())
      while (fs::exists(stall)) std::this_thread::sleep_for(20ms);
    if (knobs.contains("error") && knobs["error"].is_string()) fail(knobs["error"].get<std::string>());
    if (knobs.contains("error_hex") && knobs["error_hex"].is_string()) {
      const std::string hex = knobs["error_hex"].get<std::string>();
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      marker("error-" + v.id, bytes);
    }
    if (knobs.value("never_ready", false)) {
      while (!stop_requested()) std::this_thread::sleep_for(100ms);
      tear_down();
      return 0;
    }
    marker("heartbeat-" + v.id, "0\n");
    marker("ready-" + v.id, "ok\n");
    trace("routes set, ready");

    const bool watch_client = !v.kill_switch && !knobs.value("ignore_client_exit", false);
    for (unsigned n = 0; !stop_requested();) {
      if (watch_client && !client_running()) {
        trace("app exited");
        break;
      }
      std::this_thread::sleep_for(500ms);
      if (++n % 4 != 0) continue;
      if (!knobs.value("stop_heartbeat", false)) marker("heartbeat-" + v.id, std::to_string(n) + "\n");
      // The script's tunnel start: its core started again, then the wait for the adapter, all without a
      // heartbeat, a trace line or a look at the stop file.
      if (const std::string stall = knobs.value("stall_while", ""); !stall.empty() && fs::exists(stall)) {
        trace("tunnel not running; starting it");
        while (fs::exists(stall)) std::this_thread::sleep_for(20ms);
      }
    }
    tear_down();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto values = from_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!values) return 2;
  Helper helper{*values, read_control()};
  return helper.run();
}
