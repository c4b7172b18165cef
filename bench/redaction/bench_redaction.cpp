// Redaction throughput (bytes per second) on a realistic 10 MB troubleshooting log and on inputs made
// to defeat a backtracking engine, at 1 MB and 10 MB: a quadratic pass would run ten times slower per
// byte at the larger size (what remains of a difference is memory the smaller input finds in cache).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <string>

#include "diagnostics/redaction/redactor.hpp"
#include "support/fixed_endpoints.hpp"

namespace {

using namespace velmora;

constexpr std::size_t kMB = 1 << 20;

// glibc raises its threshold for mapping a block of its own after freeing a large one, so a case
// that once made a large list left the later cases' 10 MB results in reused memory while other
// orders paid fresh pages for them: the figures depended on which cases ran before. A fixed
// threshold gives every case a fresh mapping for its result, as a one-off redaction in the client has.
[[maybe_unused]] const bool kFixedMmapThreshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;

Redactor bench_redactor() {
  Redactor r = redaction_allowlist(test::fixed_endpoints(), {"www.disguise.org", "panel.velmora.app"}, {},
                                   {"Zk3vQ9pLr2xTb7NcWm4HsYd8", "hy-secret-pass", "obfs-pw"});
  r.home = "/home/alice";
  return r;
}

// Lines as the client, the core and the helper write them: times, addresses with ports, host names,
// UUIDs, paths under the home folder, counters and plain words.
std::string realistic_log(std::size_t size) {
  std::mt19937 rng(7);
  auto n = [&](int max) { return std::to_string(std::uniform_int_distribution<int>(0, max)(rng)); };
  const char* hosts[] = {"s1.example.com", "cdn.example.net", "www.disguise.org", "api.velmora.app", "www.gstatic.com"};
  std::string log;
  while (log.size() < size) {
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
      case 0:
        log += "2026/12/14 12:" + n(59) + ":" + n(59) + ".123456 [Info] [" + n(999999) +
               "] proxy/vless/outbound: tunneling request to tcp:" + hosts[std::stoi(n(4))] + ":443 via " + n(255) +
               "." + n(255) + "." + n(255) + "." + n(255) + ":443\n";
        break;
      case 1:
        log += "2026/12/14 12:30:45 from 127.0.0.1:" + n(65535) + " accepted tcp:" + hosts[std::stoi(n(4))] +
               ":443 [http-in -> proxy]\n";
        break;
      case 2:
        log += "core: config written to /home/alice/.local/share/com.velmora.app/runtime/config.json (" + n(9999) +
               " bytes)\n";
        break;
      case 3:
        log += "connected to Frankfurt 3 via reality, user 0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b, latency " + n(300) +
               " ms\n";
        break;
      case 4:
        log += "probe through the server failed: connection reset by peer (os error 104) after " + n(10000) + " ms\n";
        break;
      case 5:
        log += "dns: resolved " + std::string(hosts[std::stoi(n(4))]) + " to [2001:db8::" + n(9999) +
               "] and fe80::1%eth0\n";
        break;
      case 6:
        log += "stats: down " + n(1 << 30) + " up " + n(1 << 30) +
               " rate 12.5 MB/s, token Zk3vQ9pLr2xTb7NcWm4HsYd8 masked\n";
        break;
      default:
        log += "session: helper heartbeat 2026-12-14T12:30:45.123Z state=running pid=" + n(99999) + "\n";
        break;
    }
  }
  return log;
}

std::string repeated(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

void run(benchmark::State& state, const std::string& text) {
  const Redactor r = bench_redactor();
  for (auto _ : state) benchmark::DoNotOptimize(r.redact(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RealisticLog(benchmark::State& state) {
  static const std::string text = realistic_log(10 * kMB);
  run(state, text);
}
BENCHMARK(BM_RealisticLog)->Unit(benchmark::kMillisecond);

// Each a single line: long chains of labels that never reach a top-level name, hyphenated words that
// all start a label, colon runs, dotted digits and near-addresses, near-UUIDs, a home path cut one short
// each time, and runs of one character class each (digits, hex, "@", "/", "\\") that a scanner for
// numbers, secrets, mail addresses or paths could keep re-reading.
const char* const kAdversarial[] = {"a.",         "a-",   "1:",         "a:",         "1.", "0f8e6a4c-1b2d-4e3f-9a8b-",
                                    "/home/alic", "1.2.", "1234567890", "0f8e6a4cdb", "@",  "a@",
                                    "/",          "a/",   "\\",         "a\\"};
constexpr long kAdversarialCount = sizeof kAdversarial / sizeof *kAdversarial;

void BM_Adversarial(benchmark::State& state) {
  const std::string text = repeated(kAdversarial[state.range(0)], static_cast<std::size_t>(state.range(1)) * kMB) + "!";
  state.SetLabel(std::string("\"") + kAdversarial[state.range(0)] + "\"*");
  run(state, text);
}
BENCHMARK(BM_Adversarial)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kAdversarialCount - 1, 1), {1, 10}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
