/*
 * Decides whether one outbound's JSON would be refused at start, and returns the first refusal
 * message or nothing. outbound_refusal reads the protocol, settings and streamSettings once, then
 * applies the VLESS, Hysteria, REALITY, TLS and XHTTP checks in that order. The helpers read
 * fields through text_of, so a missing field counts as an empty string and a non-string field
 * counts as its JSON text.
 */
#include "refusals.hpp"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <charconv>
#include <string_view>

#include "util/text.hpp"

namespace velmora::standin {
namespace {

using nlohmann::json;

// The uTLS fingerprint names the real core knows (lower case).
constexpr std::string_view kFingerprints[] = {"chrome",
                                              "firefox",
                                              "safari",
                                              "ios",
                                              "android",
                                              "edge",
                                              "360",
                                              "qq",
                                              "random",
                                              "randomized",
                                              "randomizednoalpn",
                                              "hellofirefox_99",
                                              "hellofirefox_102",
                                              "hellofirefox_105",
                                              "hellofirefox_120",
                                              "hellochrome_83",
                                              "hellochrome_87",
                                              "hellochrome_96",
                                              "hellochrome_100",
                                              "hellochrome_102",
                                              "hellochrome_106_shuffle",
                                              "hellochrome_120",
                                              "hellochrome_131",
                                              "helloios_13",
                                              "helloios_14",
                                              "helloedge_85",
                                              "helloedge_106",
                                              "hellosafari_16_0",
                                              "hello360_11_0",
                                              "helloqq_11_1",
                                              "hellogolang",
                                              "hellorandomized",
                                              "hellorandomizedalpn",
                                              "hellorandomizednoalpn",
                                              "hellofirefox_auto",
                                              "hellofirefox_55",
                                              "hellofirefox_56",
                                              "hellofirefox_63",
                                              "hellofirefox_65",
                                              "hellochrome_auto",
                                              "hellochrome_58",
                                              "hellochrome_62",
                                              "hellochrome_70",
                                              "hellochrome_72",
                                              "helloios_auto",
                                              "helloios_11_1",
                                              "helloios_12_1",
                                              "helloandroid_11_okhttp",
                                              "helloedge_auto",
                                              "hellosafari_auto",
                                              "hello360_auto",
                                              "hello360_7_5",
                                              "helloqq_auto",
                                              "hellochrome_100_psk",
                                              "hellochrome_112_psk_shuf",
                                              "hellochrome_115_pq",
                                              "hellochrome_120_pq"};

// This is an exact, case-sensitive lookup; both callers lower-case the name first.
bool known_fingerprint(const std::string& name) {
  // An empty fingerprint means chrome.
  return name.empty() || std::find(std::begin(kFingerprints), std::end(kFingerprints), name) != std::end(kFingerprints);
}

// An empty string counts as hex, so an empty shortId passes.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// 32 bytes of unpadded base64url, line breaks ignored, as Go's RawURLEncoding reads it.
bool is_x25519_public_key(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  // 43 characters is the unpadded base64 length of 32 bytes. Only the length and the alphabet are
  // checked.
  return compact.size() == 43 && std::all_of(compact.begin(), compact.end(),
                                             [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// A missing key or a non-object gives an empty string. Other values come back as their dump, so a
// shortId of 1234 is checked as "1234".
std::string text_of(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  const auto& value = object.at(key);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The upper bound of an Int32Range: 4, "4" or "2-8".
long range_upper(const json& value) {
  // Returns 0 for anything it cannot read, which the caller treats as unset. Example: "2-8" gives
  // 8 and "4" gives 4. A leading dash, as in "-3", is kept, so from_chars reads -3.
  if (value.is_number_integer()) return value.get<long>();
  if (!value.is_string()) return 0;
  std::string_view text = value.get_ref<const std::string&>();
  if (auto dash = text.find('-'); dash != std::string_view::npos && dash > 0) text.remove_prefix(dash + 1);
  long number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

std::optional<std::string> reality_refusal(const json& reality) {
  std::string short_id = text_of(reality, "shortId");
  // The length test comes first, so an over-long id gets the too-long message even if it is not
  // hex. A valid id is an even count of hex digits, at most 16.
  if (short_id.size() > 16) return "REALITY: too long \"shortId\": " + short_id;
  if (short_id.size() % 2 != 0 || !is_hex(short_id)) return "REALITY: invalid \"shortId\": " + short_id;
  if (!is_x25519_public_key(text_of(reality, "publicKey"))) return "REALITY: invalid \"publicKey\"";
  std::string spider_x = text_of(reality, "spiderX");
  // An empty spiderX is allowed; any other value must start with a slash.
  if (!spider_x.empty() && spider_x.front() != '/') return "REALITY: invalid \"spiderX\": " + spider_x;
  std::string fingerprint = ascii_lower(text_of(reality, "fingerprint"));
  // REALITY refuses "unsafe" and "hellogolang" here, even though TLS accepts "unsafe".
  // Lower-casing means "Chrome" passes.
  if (fingerprint == "unsafe" || fingerprint == "hellogolang" || !known_fingerprint(fingerprint)) {
    return "REALITY: unknown \"fingerprint\": " + fingerprint;
  }
  return std::nullopt;
}

std::optional<std::string> tls_refusal(const json& tls) {
  std::string fingerprint = ascii_lower(text_of(tls, "fingerprint"));
  if (fingerprint != "unsafe" && !known_fingerprint(fingerprint)) return "TLS: unknown \"fingerprint\": " + fingerprint;
  // A missing allowInsecure defaults to false; a present true value is refused.
  if (tls.is_object() && tls.value("allowInsecure", false)) return "TLS: \"allowInsecure\" is no longer supported";
  std::string pins = text_of(tls, "pinnedPeerCertSha256");
  if (!pins.empty()) {
    std::string_view rest = pins;
    // Each comma-separated pin must be 64 hex digits once colons are removed, so both "AB:CD:…"
    // and plain hex forms pass. An empty item, such as one from a trailing comma, fails.
    while (true) {
      auto comma = rest.find(',');
      std::string item;
      for (char c : rest.substr(0, comma)) {
        if (c != ':') item.push_back(c);
      }
      if (item.size() != 64 || !is_hex(item)) return "TLS: invalid \"pinnedPeerCertSha256\"";
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> vless_refusal(const json& settings) {
  // Without vnext, the settings object itself is read as the user. With vnext, only the first user
  // of the first server is checked.
  const json* user = &settings;
  if (settings.contains("vnext")) {
    const auto& vnext = settings.at("vnext");
    if (!vnext.is_array() || vnext.empty() || !vnext[0].contains("users") || !vnext[0]["users"].is_array() ||
        vnext[0]["users"].empty()) {
      return "VLESS: 0 user configured";
    }
    user = &vnext[0]["users"][0];
  }
  std::string flow = text_of(*user, "flow");
  // Only no flow or one of the two vision flows is accepted.
  if (flow != "" && flow != "xtls-rprx-vision" && flow != "xtls-rprx-vision-udp443") {
    return "VLESS users: \"flow\" doesn't support \"" + flow + "\" in this version";
  }
  // Only the presence of encryption is checked, not its value.
  if (!user->is_object() || !user->contains("encryption")) return "VLESS users: please add/set \"encryption\":\"none\"";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> outbound_refusal(const json& outbound) {
  std::string protocol = text_of(outbound, "protocol");
  // A missing settings or streamSettings member becomes an empty object, so the checks below find
  // no fields and pass.
  const json settings = outbound.value("settings", json::object());
  const json stream = outbound.value("streamSettings", json::object());

  if (protocol == "vless") {
    if (auto refusal = vless_refusal(settings)) return refusal;
  }
  // The version must equal the JSON number 2, so a missing version or the string "2" is refused.
  if (protocol == "hysteria" && settings.value("version", json()) != json(2)) {
    return "Hysteria: version != 2";
  }
  if (stream.contains("hysteriaSettings") && stream["hysteriaSettings"].value("version", json()) != json(2)) {
    return "hysteriaSettings: version != 2";
  }
  // security selects at most one of the REALITY and TLS checks; any other value skips both.
  std::string security = text_of(stream, "security");
  if (security == "reality") {
    if (auto refusal = reality_refusal(stream.value("realitySettings", json::object()))) return refusal;
  }
  if (security == "tls") {
    if (auto refusal = tls_refusal(stream.value("tlsSettings", json::object()))) return refusal;
  }
  if (stream.contains("xhttpSettings") && stream["xhttpSettings"].contains("xmux")) {
    const auto& xmux = stream["xhttpSettings"]["xmux"];
    // Each limit counts as set when its upper bound is above 0. So "0-4" for one and 2 for the
    // other is refused, while 0 or a missing field for either is not.
    if (range_upper(xmux.value("maxConcurrency", json(0))) > 0 &&
        range_upper(xmux.value("maxConnections", json(0))) > 0) {
      return "XHTTP: xmux: maxConnections cannot be specified together with maxConcurrency";
    }
  }
  return std::nullopt;
}

}  // namespace velmora::standin
