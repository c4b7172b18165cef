#include "connection/system_proxy.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "platform/private_folder.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"

namespace velmora {
namespace fs = std::filesystem;
using platform::read_dword;
using platform::read_text;
using platform::RegValue;

namespace {

constexpr const char* kKey = platform::kInternetSettingsKey;
constexpr std::uint32_t kSettingsChanged = 39;
constexpr std::uint32_t kRefresh = 37;
// notify_wininet: "settings changed", then "refresh", so running applications re-read the settings.
// They go with the values they announce, in the same rewrite of the registry store.
const std::vector<std::uint32_t> kNotifyWininet{kSettingsChanged, kRefresh};
// The crash path gives up on a lock held this long: its holder may be the thread that failed.
constexpr std::chrono::milliseconds kCrashLockWait{2000};

std::string reg_text(const platform::RegError& e) { return e.message; }

// A registry text holds bytes, not necessarily UTF-8. JSON strings carry only UTF-8, so other bytes are
// kept exactly as {"hex": "..."}; a value that is UTF-8 stays a plain string, as backups always had it.
ordered_json text_json(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  if (is_valid_utf8(*v)) return *v;
  return ordered_json{{"hex", hex_lower(*v)}};
}

std::optional<std::string> bytes_of_hex(const json& value) {
  if (!value.is_object() || value.size() != 1 || !value.contains("hex") || !value["hex"].is_string())
    return std::nullopt;
  return bytes_of_lower_hex(value["hex"].get_ref<const std::string&>());
}

// Missing and null both mean absent; any other value but a text makes the backup unreadable.
Result<std::optional<std::string>, std::string> text_member(const json& doc, const char* key) {
  std::optional<std::string> text;
  if (!doc.contains(key) || doc[key].is_null()) return text;
  if (doc[key].is_string()) {
    text = doc[key].get<std::string>();
  } else if (auto bytes = bytes_of_hex(doc[key])) {
    text = std::move(bytes);
  } else {
    return fail(std::string(key) + ": expected a string or null");
  }
  return text;
}

bool backup_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string ProxySnapshot::serialize() const {
  ordered_json doc = ordered_json::object();
  doc["proxy_enable"] = proxy_enable ? ordered_json(*proxy_enable) : ordered_json(nullptr);
  doc["proxy_server"] = text_json(proxy_server);
  doc["proxy_override"] = text_json(proxy_override);
  doc["auto_config_url"] = text_json(auto_config_url);
  return dump_compact(doc);
}

Result<ProxySnapshot, std::string> ProxySnapshot::parse(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return doc.error();
  if (!doc->is_object()) return std::string("proxy backup: expected an object");
  ProxySnapshot s;
  if (doc->contains("proxy_enable") && !(*doc)["proxy_enable"].is_null()) {
    const json& v = (*doc)["proxy_enable"];
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX)
      return std::string("proxy_enable: expected a 32-bit number or null");
    s.proxy_enable = v.get<std::uint32_t>();
  }
  for (auto [key, field] : {std::pair{"proxy_server", &s.proxy_server}, std::pair{"proxy_override", &s.proxy_override},
                            std::pair{"auto_config_url", &s.auto_config_url}}) {
    auto v = text_member(*doc, key);
    if (!v) return v.error();
    *field = std::move(*v);
  }
  return s;
}

ProxySnapshot sanitize_snapshot(ProxySnapshot snapshot, std::string_view server) {
  if (snapshot.proxy_server && *snapshot.proxy_server == server)
    return ProxySnapshot{0, std::nullopt, std::nullopt, std::move(snapshot.auto_config_url)};
  return snapshot;
}

namespace {

// The instance sysproxy_init last set up: the crash path's, reached without taking a lock.
std::atomic<SystemProxy*> initialised{nullptr};

}  // namespace

SystemProxy& SystemProxy::instance() {
  // One per registry store, as the store follows the environment: a process that hosts one client
  // after another, each in a home of its own (the in-process tests), starts each without a backup.
  static std::mutex mutex;
  static std::map<const platform::Registry*, std::unique_ptr<SystemProxy>> proxies;
  platform::Registry& registry = platform::Registry::current();
  std::lock_guard lock(mutex);
  auto& proxy = proxies[&registry];
  if (!proxy) proxy = std::make_unique<SystemProxy>(registry);
  return *proxy;
}

std::optional<fs::path> SystemProxy::backup_path() const {
  std::lock_guard lock(mutex_);
  return backup_path_;
}

Result<void, std::string> SystemProxy::init(const fs::path& folder) {
  // The backup's own folder is private, and a link put in its place is refused rather than followed.
  fs::path clean = fs::absolute(folder).lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();
  if (auto made = platform::make_private_folder(clean.parent_path(), clean.filename()); !made) return made;
  std::lock_guard lock(mutex_);
  if (!backup_path_) backup_path_ = folder / "proxy_backup.json";
  return {};
}

Result<void, std::string> SystemProxy::set(std::string_view server) {
  std::lock_guard lock(mutex_);
  if (!backup_path_) return std::string("sysproxy not initialised");
  if (auto opened = registry_.open_key(kKey); !opened) return reg_text(opened.error());

  if (!backup_exists(*backup_path_)) {
    ProxySnapshot snap;
    auto enable = read_dword(registry_, kKey, "ProxyEnable");
    if (!enable) return reg_text(enable.error());
    snap.proxy_enable = *enable;
    for (auto [name, field] :
         {std::pair{"ProxyServer", &snap.proxy_server}, std::pair{"ProxyOverride", &snap.proxy_override},
          std::pair{"AutoConfigURL", &snap.auto_config_url}}) {
      auto v = read_text(registry_, kKey, name);
      if (!v) return reg_text(v.error());
      *field = std::move(*v);
    }
    snap = sanitize_snapshot(std::move(snap), server);
    fs::path temp = *backup_path_;
    temp.replace_extension("json.tmp");
    auto written = write_file_atomic(*backup_path_, snap.serialize(), {.temp_path = temp, .mode = 0600});
    if (!written) return written.error().text();
  }

  // One write, the notification included: every value fsynced apart made a connect wait for one flush
  // of the same file after another.
  auto step = registry_.apply(kKey,
                              {{"ProxyServer", RegValue::text(server)},
                               {"ProxyOverride", RegValue::text(kProxyBypassList)},
                               {"AutoConfigURL", std::nullopt},
                               {"ProxyEnable", RegValue::dword(1)}},
                              kNotifyWininet);
  client_address_ = std::string(server);
  if (!step) {
    (void)restore_locked();
    return reg_text(step.error());
  }
  return {};
}

Result<void, std::string> SystemProxy::restore() {
  std::lock_guard lock(mutex_);
  return restore_locked();
}

Result<void, std::string> SystemProxy::restore_on_crash() {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(kCrashLockWait)) return std::string("another change of the system proxy is under way");
  platform::RegistryWaitLimit limit(kCrashLockWait);
  return restore_locked();
}

Result<void, std::string> SystemProxy::restore_locked() {
  if (!backup_path_) return std::string("sysproxy not initialised");
  // Only a missing backup means "nothing to restore"; any other read failure must not pass as success.
  auto bytes = read_own_file(*backup_path_);
  if (!bytes) {
    switch (bytes.error().kind) {
      case OwnFileError::Kind::Missing:
        return {};
      case OwnFileError::Kind::Unreadable:
        return bytes.error().text;
      case OwnFileError::Kind::NotAFile:
      case OwnFileError::Kind::TooLarge:
        return drop_damaged_backup(bytes.error().text);
    }
  }
  auto parsed = ProxySnapshot::parse(*bytes);
  if (!parsed) return drop_damaged_backup(parsed.error());
  ProxySnapshot snap = std::move(*parsed);
  if (auto opened = registry_.open_key(kKey); !opened) return reg_text(opened.error());
  auto current = read_text(registry_, kKey, "ProxyServer");
  if (!current) return reg_text(current.error());
  if (snap.proxy_server && *current && *snap.proxy_server == **current)
    snap = sanitize_snapshot(std::move(snap), **current);

  auto text = [](const char* name, const std::optional<std::string>& v) {
    return platform::RegChange{name, v ? std::optional(RegValue::text(*v)) : std::nullopt};
  };
  auto step = registry_.apply(
      kKey,
      {text("ProxyServer", snap.proxy_server),
       text("ProxyOverride", snap.proxy_override),
       text("AutoConfigURL", snap.auto_config_url),
       {"ProxyEnable", snap.proxy_enable ? std::optional(RegValue::dword(*snap.proxy_enable)) : std::nullopt}},
      kNotifyWininet);
  if (!step) return reg_text(step.error());
  std::error_code ec;
  fs::remove(*backup_path_, ec);
  return {};
}

// A backup that is corrupt, or not a file of ours at all (a link is never followed), must not block
// every later restore: a proxy that still points at the client is switched off and the file kept aside.
// A file that cannot be moved stays, and keeps every later backup from being taken: the reason says so.
Result<void, std::string> SystemProxy::drop_damaged_backup(std::string reason) {
  (void)switch_off_if_ours(client_address_);
  if (auto kept = set_aside(*backup_path_); !kept) return reason + "; it cannot be set aside (" + kept.error() + ")";
  return reason;
}

Result<bool, std::string> SystemProxy::clear_if_ours(std::string_view server) {
  std::lock_guard lock(mutex_);
  if (!backup_path_) return fail(std::string("sysproxy not initialised"));
  if (backup_exists(*backup_path_)) return false;
  return switch_off_if_ours(server);
}

Result<bool, std::string> SystemProxy::switch_off_if_ours(std::string_view server) {
  if (auto opened = registry_.open_key(kKey); !opened) return fail(reg_text(opened.error()));
  auto enable = read_dword(registry_, kKey, "ProxyEnable");
  if (!enable) return fail(reg_text(enable.error()));
  auto current = read_text(registry_, kKey, "ProxyServer");
  if (!current) return fail(reg_text(current.error()));
  if (*enable != 1u || !*current) return false;
  std::string_view rest = trim_ascii_space(**current);
  while (rest.rfind("http://", 0) == 0) rest.remove_prefix(7);
  if (rest != server) return false;
  auto step =
      registry_.apply(kKey, {{"ProxyEnable", RegValue::dword(0)}, {"ProxyServer", std::nullopt}}, kNotifyWininet);
  if (!step) return fail(reg_text(step.error()));
  return true;
}

Result<void, std::string> sysproxy_init(const fs::path& folder) {
  SystemProxy& proxy = SystemProxy::instance();
  auto done = proxy.init(folder);
  if (done) initialised.store(&proxy);
  return done;
}
Result<void, std::string> set_system_proxy(std::string_view server) { return SystemProxy::instance().set(server); }
Result<void, std::string> sysproxy_restore() { return SystemProxy::instance().restore(); }
Result<void, std::string> sysproxy_restore_on_crash() {
  SystemProxy* proxy = initialised.load();
  if (!proxy) return std::string("sysproxy not initialised");
  return proxy->restore_on_crash();
}
Result<bool, std::string> sysproxy_clear_if_ours(std::string_view server) {
  return SystemProxy::instance().clear_if_ours(server);
}

}  // namespace velmora
