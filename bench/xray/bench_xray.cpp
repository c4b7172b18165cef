// Throughput of the link parser and the configuration builders on a 200-link subscription.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "xray/cdn_variants.hpp"
#include "xray/main_config.hpp"
#include "xray/race_config.hpp"
#include "xray/share_link.hpp"

namespace {

using namespace velmora;
using namespace velmora::xray;

// Sets the subscription size and the multiplier behind every items figure below, so a rate reads
// as links per second.
constexpr int kLinks = 200;

std::vector<std::string> subscription() {
  const char* places[] = {"Amsterdam", "Frankfurt", "Warsaw", "Helsinki", "Tokyo%20(fast)"};
  const std::string pin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::vector<std::string> links;
  for (int i = 0; i < kLinks; ++i) {
    char uuid[40];
    // %012d pads the index to the twelve digits of a UUID's last group, so i = 7 gives
    // ...-9a8b-000000000007. The 40-byte buffer holds the 36 characters and the NUL.
    std::snprintf(uuid, sizeof uuid, "0f8e6a4c-1b2d-4e3f-9a8b-%012d", i);
    const std::string host = "s" + std::to_string(i) + ".example.com";
    // Each name carries percent escapes. For example, i = 9 gives #Tokyo%20(fast)%209.
    const std::string place = std::string("#") + places[i % 5] + "%20" + std::to_string(i);
    switch (i % 5) {
      case 0:
        links.push_back("vless://" + std::string(uuid) + "@" + host +
                        ":443?security=reality&sni=www.disguise.org&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
                        "&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&fp=chrome" +
                        place);
        break;
      case 1:
        links.push_back("vless://" + std::string(uuid) + "@" + host +
                        ":8443?security=reality&sni=www.disguise.org&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
                        "&type=xhttp&path=%2Fxh&mode=auto" +
                        place);
        break;
      case 2:
        links.push_back(
            "vless://" + std::string(uuid) +
            "@cdn.example.net:443?security=tls&sni=cdn.example.net&type=xhttp&path=%2Fapi&alpn=h2,http/1.1" + place);
        break;
      case 3:
        links.push_back("hy2://user" + std::to_string(i) + ":pass@" + host + ":443?pcs=" + pin + place);
        break;
      default:
        links.push_back("hysteria2://user" + std::to_string(i) + "@" + host + ":8443?pcs=" + pin +
                        "&obfs=salamander&obfs-password=m0sk%2Bit" + place);
        break;
    }
  }
  return links;
}

// These preferences set an Exclude split that lists a domain, a CIDR range, a URL and a wildcard,
// and three program names in differing case, one with a full path. Ad blocking and debug are also
// on.
Prefs busy_prefs() {
  Prefs prefs;
  prefs.split = Split{SplitMode::Exclude,
                      {"video.example.com", "10.0.0.0/8", "https://bank.example.org/login", "*.corp.example.net"},
                      {"C:\\Games\\Game.exe", "torrent.EXE", "Steam.exe"}};
  prefs.blockAds = true;
  prefs.debug = true;
  return prefs;
}

// Built once, outside every timed loop, and shared by both full-build benchmarks so their figures
// rest on the same context.
const BuildContext kContext{true, true, {"9.9.9.9", "https://check.example/generate_204"}};

void BM_ParseSubscription(benchmark::State& state) {
  const auto texts = subscription();
  for (auto _ : state) {
    std::size_t ok = 0;
    // ok() adds 0 or 1 per link, and handing the count to DoNotOptimize keeps the parsing loop
    // from being optimised away.
    for (const auto& t : texts) ok += parse_share_link(t).ok();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
  state.SetLabel("items/s = links parsed per second");
}
BENCHMARK(BM_ParseSubscription);

// The Speed balancer over all 200 links, with split rules, ad blocking and troubleshooting.
void BM_BuildFullConfig(benchmark::State& state) {
  // Parsed once before the loop so that only the build is timed. The next benchmark parses inside
  // its loop instead.
  const auto links = parse_share_links(subscription());
  const Prefs prefs = busy_prefs();
  for (auto _ : state) {
    auto built = build_main_config(links, PairKind::Single, true, prefs, kContext);
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_BuildFullConfig)->Unit(benchmark::kMicrosecond);

// From the stored link texts to the bytes of config.json.
void BM_ParseBuildAndSerialise(benchmark::State& state) {
  const auto texts = subscription();
  const Prefs prefs = busy_prefs();
  // Overwritten every iteration, so config_bytes shows the size of the last serialised
  // configuration.
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto built = build_main_config(parse_share_links(texts), PairKind::Single, true, prefs, kContext);
    const std::string text = built->config.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
  state.counters["config_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParseBuildAndSerialise)->Unit(benchmark::kMicrosecond);

// Route racing's step: CDN copies of the subscription, parsed, in one race configuration.
void BM_CdnVariantsAndRace(benchmark::State& state) {
  const auto links = parse_share_links(subscription());
  std::size_t routes = 0;
  for (auto _ : state) {
    // The variant count need not equal kLinks, so routes is reported as a counter rather than as
    // items. Ports run from 20000 in variant order: the first route gets 20000 and the second
    // 20001.
    const auto variants = cdn_link_variants(links);
    std::vector<RaceRoute> race;
    std::vector<std::uint16_t> ports;
    for (const auto& link : variants) {
      race.push_back({link, false});
      ports.push_back(static_cast<std::uint16_t>(20000 + ports.size()));
    }
    routes = race.size();
    auto config = build_race_config(race, ports);
    benchmark::DoNotOptimize(config);
  }
  state.counters["routes"] = static_cast<double>(routes);
}
BENCHMARK(BM_CdnVariantsAndRace)->Unit(benchmark::kMicrosecond);

}  // namespace
