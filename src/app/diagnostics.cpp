/*
 * Gathers the facts behind the troubleshooting snapshot. Session fields are copied while the
 * session lock is held. Preferences, credentials, debug counters and manager state are then copied
 * after that lock is released. The helpers format single facts: masked_key hides most of a token
 * by counting UTF-8 characters, core_version_in searches the log from newest to oldest, and
 * helper_session_text renders the helper's heartbeat age.
 */
#include "app/diagnostics.hpp"

#include "account/credential_storage.hpp"
#include "app/place_names.hpp"
#include "connection/full_device/full_device_mode.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/xray_outputs.hpp"
#include "platform/system_names.hpp"
#include "runtime/app_handle.hpp"
#include "settings/settings.hpp"
#include "util/unicode_text.hpp"

namespace velmora {
namespace {

// A key shows its first and last 4 characters; under 16, those 8 would be half of it or more, so it
// shows none.
constexpr std::size_t kMaskedBelow = 16;
constexpr std::size_t kShownAtEachEnd = 4;

std::string variant_name(RouteMode mode) { return mode == RouteMode::Speed ? "Speed" : "Stealth"; }

// Each enumerator maps to its own name; the return after the switch gives "Auto" for any value
// outside the listed cases.
std::string variant_name(RouteVia via) {
  switch (via) {
    case RouteVia::Auto:
      return "Auto";
    case RouteVia::Direct:
      return "Direct";
    case RouteVia::Cdn:
      return "Cdn";
    case RouteVia::Hysteria:
      return "Hysteria";
    case RouteVia::StealthHy:
      return "StealthHy";
    case RouteVia::Hybrid:
      return "Hybrid";
    case RouteVia::Chain:
      return "Chain";
  }
  return "Auto";
}

}  // namespace

std::string masked_key(std::string_view key) {
  const std::size_t length = utf8_length(key);
  // For example, a 15-character key gives "…" alone, while a 16-character key gives its first 4
  // and last 4 characters around "…".
  if (length < kMaskedBelow) return "…";
  // Lengths are counted in characters, but substr needs bytes. tail_start is the byte size of the
  // first length−4 characters, so a multi-byte character at the boundary is never split.
  const std::size_t tail_start = utf8_prefix(key, length - kShownAtEachEnd).size();
  return std::string(utf8_prefix(key, kShownAtEachEnd)) + "…" + std::string(key.substr(tail_start));
}

std::optional<std::string> core_version_in(const std::vector<LogEntry>& log) {
  // Walking from newest to oldest means that, after a core restart, the later version is the one
  // returned.
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (auto version = started_core_version(it->msg)) return version;
  return std::nullopt;
}

std::string helper_session_text(std::optional<std::chrono::milliseconds> heartbeat_age) {
  if (!heartbeat_age) return "not responding";
  // duration_cast truncates, so a heartbeat 2999 ms old reads as "2 s ago".
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(*heartbeat_age).count();
  return "running, last heard from " + std::to_string(age) + " s ago";
}

boost::asio::awaitable<DiagnosticsSnapshot> diagnostics(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  const Services& shared = services(app);
  // Preferences are read once, so every preference field comes from the same copy.
  const Prefs prefs = shared.settings->get();
  DiagnosticsSnapshot out;
  {
    // The session lock lives only in this block; everything read after it runs without the lock.
    auto slot = co_await manager->session.lock();
    if (const std::optional<Session>& session = *slot) {
      // Only a full-device session sets the session text; otherwise out.session keeps its default.
      if (session->full_device)
        out.session =
            helper_session_text(shared.full_device_mode->heartbeat_age(app, session->full_device->session_id));
      out.server = session->server;
      out.address = session->address;
      out.route = session->label;
      out.disguise = session->disguise;
    }
  }
  const account::CredentialStorage& storage = *shared.credentials;
  out.places = place_names(storage);
  out.xray = core_version_in(shared.debug->logs_snapshot());
  out.reconnects = shared.debug->reconnect_count.load();
  out.checks = shared.debug->checks();
  out.version = app.version();
  out.os = platform::os_name();
  out.arch = platform::arch_name();
  out.status = manager->status_snapshot();
  out.full_device = prefs.tunMode;
  out.kill_switch = prefs.killSwitch;
  out.block_ads = prefs.blockAds;
  out.route_mode = variant_name(prefs.routeMode);
  out.route_via = variant_name(prefs.routeVia);
  // The key is set only when loading succeeds and a token is stored; a read error or no token
  // leaves out.key at its default.
  if (auto key = storage.load_credentials(); key && *key) out.key = masked_key(**key);
  out.account = manager->account.get();
  out.place = prefs.place;
  out.panel = manager->panel.get().url;
  co_return out;
}

}  // namespace velmora
