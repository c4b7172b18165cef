// Time from `connect` to Connected against the stand-in core on loopback, for the routes a user meets
// most, each printed beside the floor measured in the same run. The floor owes nothing to the client:
// the stand-in core spawned on the client's configuration, every inbound the client uses (SOCKS, HTTP,
// app) polled until it accepts, then one https probe through the app inbound on raw sockets and
// OpenSSL (CONNECT, handshake, request, status line), its certificates loaded before the timing starts.
// The floor runs alternate with the connects, so both see the same machine.
//
// The first connect of a process is a row of its own: fresh processes of this program
// (`bench_connect --first-connect`) each start a client, wait for its start-up preload of the
// certificates (so the row shows what the first connect still pays once nothing of the start-up is
// running; the wait is printed), connect once, then connect a few more times, and print the first
// connect beside their own warm ones, in wall time and in the process's CPU time (which a loaded
// machine distorts much less).
//
// TLS trust goes the product's way (the system store through OpenSSL's default paths): the process's
// SSL_CERT_FILE names a bundle of the system's certificates plus the fakes' test CA, so every client
// loads a store of the system's size, as the product does, and still trusts the fake servers.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/access_key.hpp"
#include "app/client_app.hpp"
#include "app/malloc_arenas.hpp"
#include "connection/core_locations.hpp"
#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
#include "connection/core_start.hpp"
#include "connection/local_ports.hpp"
#include "connection/services.hpp"
#include "connection/xray_config_file.hpp"
#include "net/tls_context.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/fake_tray.hpp"
#include "support/core_rig.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"
#include "support/test_links.hpp"
#include "xray/main_config.hpp"
#include "xray/share_link.hpp"

extern char** environ;

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "benchtoken01";
constexpr int kRuns = 11;

struct Figures {
  double min_ms, median_ms, max_ms;
};

Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2], samples.back()};
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this whole process (the client and the fakes beside it), ms.
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string load_text() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[96];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f on %u cores", load[0], load[1], load[2],
                std::thread::hardware_concurrency());
  return text;
}

// The bundle OpenSSL's default paths would load, with the test CA added; SSL_CERT_FILE names it.
void trust_system_store_and(const fs::path& bundle, const fs::path& test_ca) {
  const char* from_env = std::getenv(X509_get_default_cert_file_env());
  fs::path system = from_env ? fs::path(from_env) : fs::path(X509_get_default_cert_file());
  std::ofstream out(bundle, std::ios::binary);
  for (const fs::path& part : {system, test_ca}) {
    std::ifstream in(part, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", part.c_str());
      std::exit(1);
    }
    out << in.rdbuf() << "\n";
  }
  out.close();
  ::setenv(X509_get_default_cert_file_env(), bundle.c_str(), 1);
}

int loopback_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool accepts(std::uint16_t port) {
  int fd = loopback_socket(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Reads until the head of a reply has arrived (an empty line); false when the peer ends first.
template <class Read>
bool read_head(Read read, std::string& head) {
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    int got = read(buffer, static_cast<int>(sizeof buffer));
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

bool status_2xx(const std::string& head) {
  auto space = head.find(' ');
  return space != std::string::npos && head.size() > space + 1 && head[space + 1] == '2';
}

// One https GET of `url` through the HTTP proxy on `proxy_port`, on a blocking socket: CONNECT, a
// verified handshake with the server name, the request and the reply's status line.
bool raw_probe(SSL_CTX* tls, std::uint16_t proxy_port, const std::string& url) {
  const std::string rest = url.substr(std::string("https://").size());
  const std::string host = rest.substr(0, rest.find('/'));
  const std::string path = rest.substr(host.size());
  int fd = loopback_socket(proxy_port);
  if (fd < 0) return false;
  bool ok = false;
  const std::string connect = "CONNECT " + host + ":443 HTTP/1.1\r\nHost: " + host + ":443\r\n\r\n";
  std::string head;
  if (::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(connect.size()) &&
      read_head([fd](char* b, int n) { return static_cast<int>(::recv(fd, b, static_cast<std::size_t>(n), 0)); },
                head) &&
      status_2xx(head)) {
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    std::string reply;
    ok = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK &&
         SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size()) &&
         read_head([ssl](char* b, int n) { return SSL_read(ssl, b, n); }, reply) && status_2xx(reply);
    SSL_free(ssl);
  }
  ::close(fd);
  return ok;
}

// One floor run, in its two parts.
struct FloorRun {
  double listening_ms;
  double probe_ms;
};

class Bench {
 public:
  Bench() {
    // Launch records cost a file per start: the figures leave them out.
    ::unsetenv("VELMORA_STANDIN_RECORD");
    trust_system_store_and(home_.path() / "trusted.pem", test::CoreRig::ca_file());
    rig_.panel.on(std::string("/sub/") + kToken + "/info",
                  test::PanelReply::json(
                      R"({"username":"b","status":"active","used_traffic":0,"data_limit":null,"expire":null})"));
    // The subscription refresh that every core start makes through the tunnel finds the same links.
    rig_.serve_links(kToken);

    ClientOptions o;
    o.context = generate_app_context();
    o.setup.args = {"velmora", "--minimized"};
    o.setup.endpoints = built_in_endpoints();
    o.setup.endpoints.panel_url = rig_.panel.url("/", "localhost");
    o.setup.endpoints.panel_ip = "127.0.0.1";
    o.setup.endpoints.connectivity_url = test::CoreRig::connectivity_url();
    o.setup.endpoints.dns_servers = "127.0.0.1";
    o.setup.tray = &tray_;
    o.setup.tune_core = [bin = rig_.bin_folder()](CoreSetup& setup) {
      setup.ports = LocalPorts{test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};
      setup.locations = CoreLocations{{bin}, std::nullopt};
    };
    client_ = std::make_unique<ClientApp>(shell_, std::move(o));
    if (!client_->start().ok()) {
      std::fprintf(stderr, "the client did not start\n");
      std::exit(1);
    }
    shell_.drain();
  }
  ~Bench() {
    client_->exit();
    client_.reset();
    if (floor_tls_) SSL_CTX_free(floor_tls_);
  }

  std::uint16_t port(test::Behaviour behaviour) { return rig_.vpn.add_port(behaviour); }

  void sign_in(const std::vector<std::string>& links) {
    rig_.set_panel_links(links);
    std::string args = json{{"token", account::encode_access_key(kToken, links)}}.dump();
    must(shell_.invoke("sign_in", args), "sign_in");
  }
  void prefs(const std::function<void(Prefs&)>& change) { (void)client_->handle().state<Settings>()->update(change); }

  // The previous core is killed without waiting; its ports are free again a moment later. Timing
  // starts once they are, so no run pays for the one before it.
  void wait_for_free_ports() {
    const LocalPorts& ports = manager().ports();
    test::eventually([&] { return port_is_free(ports.socks) && port_is_free(ports.http) && port_is_free(ports.app); });
  }

  // One connect, timed until its answer (sent once Connected is published), then a disconnect.
  double connect_once() {
    wait_for_free_ports();
    auto start = Clock::now();
    must(shell_.invoke("connect"), "connect");
    double ms = since_ms(start);
    must(shell_.invoke("disconnect"), "disconnect");
    return ms;
  }

  // The client's own core start on the route alone (start_core: ports, configuration, launch,
  // readiness, probe and subscription refresh), without the rest of a connect around it.
  double core_start_once(const std::string& link) {
    AppHandle& app = client_->handle();
    auto manager = services(app).manager;
    std::vector<xray::ShareLink> links = xray::parse_share_links({link});
    wait_for_free_ports();
    auto start = Clock::now();
    auto started = client_->runtime().block_on(
        start_core(connection_context(manager, app), Prefs{}, kToken, links, xray::PairKind::Single, false));
    double ms = since_ms(start);
    if (!started) {
      std::fprintf(stderr, "core start failed: %s\n", started.error().message().c_str());
      std::exit(1);
    }
    started->process.stop();
    return ms;
  }

  // The configuration the client writes for this route alone, kept for the floor runs.
  void prepare_floor(const std::string& link) {
    auto parsed = xray::parse_share_link(link);
    if (!parsed) std::exit(1);
    xray::BuildContext context;
    context.endpoints = xray::config_endpoints(manager().endpoints());
    context.metrics_port_free = port_is_free(manager().ports().metrics).ok();
    context.ports = manager().ports();
    auto built = xray::build_main_config({*parsed}, xray::PairKind::Single, false, Prefs{}, context);
    if (!built) {
      std::fprintf(stderr, "floor configuration: %s\n", built.error().message().c_str());
      std::exit(1);
    }
    auto path = write_xray_config(home_.path() / "floor", built->config);
    if (!path) std::exit(1);
    floor_config_ = *path;
    floor_tls_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(floor_tls_, TLS1_2_VERSION);
    SSL_CTX_set_verify(floor_tls_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(floor_tls_) != 1) {
      std::fprintf(stderr, "the floor cannot load the trusted certificates\n");
      std::exit(1);
    }
  }

  // The stand-in core started on that configuration with nothing of the client around it: exec,
  // every inbound the client uses accepting (each polled in turn until all have), one probe through it.
  FloorRun floor_once() {
    wait_for_free_ports();
    const LocalPorts& ports = manager().ports();
    std::string program = (rig_.bin_folder() / "xray").string();
    std::string config = floor_config_.string();
    char* argv[] = {program.data(), const_cast<char*>("run"), const_cast<char*>("-config"), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "cannot start the stand-in core\n");
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::vector<std::uint16_t> waiting{ports.socks, ports.http, ports.app};
    while (!waiting.empty()) {
      std::erase_if(waiting, accepts);
      if (!waiting.empty()) std::this_thread::sleep_for(100us);
    }
    FloorRun run{since_ms(start), 0};
    auto probed = Clock::now();
    bool through = raw_probe(floor_tls_, ports.app, manager().endpoints().connectivity_url);
    run.probe_ms = since_ms(probed);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!through) {
      std::fprintf(stderr, "the floor's probe did not get through\n");
      std::exit(1);
    }
    return run;
  }

 private:
  CoreManager& manager() { return *services(client_->handle()).manager; }

  static void must(const shell::CommandAnswer& answer, const char* what) {
    if (answer.ok) return;
    std::fprintf(stderr, "%s failed: %s\n", what, answer.error.c_str());
    std::exit(1);
  }

  test::TempHome home_;
  test::CoreRig rig_{home_.path(), VELMORA_STANDIN_EXE};
  shell::HeadlessShell shell_;
  test::FakeTray tray_;
  std::unique_ptr<ClientApp> client_;
  fs::path floor_config_;
  SSL_CTX* floor_tls_ = nullptr;
};

struct Case {
  std::vector<double> connects;
  std::vector<FloorRun> floors;
  std::vector<double> core_starts;  // only where the route is known beforehand
};

// Runs the floor, the core start alone (when a route is given) and the connect in turns, `kRuns`
// times each.
Case measure(Bench& bench, const std::function<void()>& before_connect, const std::string& core_start_link = {}) {
  Case c;
  for (int i = 0; i < kRuns; ++i) {
    c.floors.push_back(bench.floor_once());
    if (!core_start_link.empty()) c.core_starts.push_back(bench.core_start_once(core_start_link));
    before_connect();
    c.connects.push_back(bench.connect_once());
  }
  return c;
}

void print_figures(const char* what, const Figures& f) {
  std::printf("  %-34s min %7.1f  median %7.1f  max %7.1f ms\n", what, f.min_ms, f.median_ms, f.max_ms);
}

// Prints the case beside its floor; returns the connect's median.
double report(const std::string& scenario, const Case& c, std::optional<double> last_good_median) {
  std::vector<double> floors, listening, probes;
  for (const FloorRun& run : c.floors) {
    floors.push_back(run.listening_ms + run.probe_ms);
    listening.push_back(run.listening_ms);
    probes.push_back(run.probe_ms);
  }
  Figures connect = summarise(c.connects), floor = summarise(floors);
  std::printf("%s\n", scenario.c_str());
  print_figures("connect", connect);
  print_figures("floor (exec -> listening + probe)", floor);
  print_figures("  of which exec -> listening", summarise(listening));
  print_figures("  of which one probe", summarise(probes));
  if (!c.core_starts.empty()) print_figures("the client's core start alone", summarise(c.core_starts));
  std::printf("  median over the floor: %+.1f ms (%.2fx)", connect.median_ms - floor.median_ms,
              connect.median_ms / floor.median_ms);
  if (last_good_median) std::printf("; %.2fx the last-good-route connect", connect.median_ms / *last_good_median);
  std::printf("\n");
  return connect.median_ms;
}

constexpr int kFreshProcesses = 7;
constexpr int kWarmAfterFirst = 5;

// In a fresh process: a client started and signed in with the last good route, its first connect, then
// warm ones. Prints "<first ms> <median of the warm ones, ms> <first, CPU ms> <median of the warm ones,
// CPU ms> <ms waited for the start-up preload after signing in>".
int first_connect() {
  Bench bench;
  const std::uint16_t good = bench.port(test::Behaviour::ok());
  bench.prefs([&](Prefs& p) { p.lastRoute = "127.0.0.1:" + std::to_string(good); });
  bench.sign_in({test::reality_link(good, "Oslo")});
  // Returns once the client's own preload (store and handshake) has finished, doing nothing of its own.
  const auto waiting = Clock::now();
  net::preload_system_trust();
  const double waited = since_ms(waiting);
  double cpu = process_cpu_ms();
  const double first = bench.connect_once();
  const double first_cpu = process_cpu_ms() - cpu;
  std::vector<double> warm, warm_cpu;
  for (int i = 0; i < kWarmAfterFirst; ++i) {
    cpu = process_cpu_ms();
    warm.push_back(bench.connect_once());
    warm_cpu.push_back(process_cpu_ms() - cpu);
  }
  std::printf("%.3f %.3f %.3f %.3f %.3f\n", first, summarise(warm).median_ms, first_cpu, summarise(warm_cpu).median_ms,
              waited);
  return 0;
}

// Runs `first_connect` in fresh processes of this program, one after another, and prints the first
// connects beside the warm ones of the same processes.
void report_first_connects(const char* self) {
  std::vector<double> firsts, warms, gaps, cpu_firsts, cpu_warms, cpu_gaps, waits;
  for (int i = 0; i < kFreshProcesses; ++i) {
    FILE* child = ::popen((std::string("'") + self + "' --first-connect").c_str(), "r");
    double first = 0, warm = 0, first_cpu = 0, warm_cpu = 0, waited = 0;
    if (!child || std::fscanf(child, "%lf %lf %lf %lf %lf", &first, &warm, &first_cpu, &warm_cpu, &waited) != 5) {
      std::fprintf(stderr, "a fresh process gave no figures\n");
      std::exit(1);
    }
    ::pclose(child);
    firsts.push_back(first);
    warms.push_back(warm);
    gaps.push_back(first - warm);
    cpu_firsts.push_back(first_cpu);
    cpu_warms.push_back(warm_cpu);
    cpu_gaps.push_back(first_cpu - warm_cpu);
    waits.push_back(waited);
  }
  std::printf("first connect of a fresh process (%d processes), once the start-up preload had finished\n",
              kFreshProcesses);
  print_figures("waited for the preload after sign-in", summarise(waits));
  print_figures("first connect", summarise(firsts));
  print_figures("warm connects of the same processes", summarise(warms));
  print_figures("first minus warm, per process", summarise(gaps));
  print_figures("first connect, process CPU", summarise(cpu_firsts));
  print_figures("warm connects, process CPU", summarise(cpu_warms));
  print_figures("first minus warm, CPU, per process", summarise(cpu_gaps));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // As the client's main does first.
  share_malloc_arenas();
  if (argc > 1 && std::string_view(argv[1]) == "--first-connect") return first_connect();
  std::printf("load at start: %s\n", load_text().c_str());
  report_first_connects(fs::read_symlink("/proc/self/exe").c_str());
  Bench bench;

  // The last good route works: it is tried first and alone.
  const std::uint16_t good = bench.port(test::Behaviour::ok());
  const std::string good_link = test::reality_link(good, "Oslo");
  std::vector<std::string> links{test::reality_link(bench.port(test::Behaviour::refuse()), "Oslo"), good_link};
  bench.sign_in(links);
  bench.prepare_floor(good_link);
  bench.prefs([&](Prefs& p) { p.lastRoute = "127.0.0.1:" + std::to_string(good); });
  double last_good = report("last good route working",
                            measure(
                                bench, [] {}, good_link),
                            std::nullopt);

  // Ten (then twenty) routes, only the last works: the first fails alone, the other candidates (with
  // the split-hello copies) are raced in one core, the winner is started alone. The cost stays that of
  // three core starts whatever the number of routes.
  for (int count : {10, 20}) {
    links.clear();
    for (int i = 0; i < count - 1; ++i)
      links.push_back(test::reality_link(bench.port(test::Behaviour::refuse()), "Oslo"));
    links.push_back(test::reality_link(bench.port(test::Behaviour::ok()), "Oslo"));
    bench.sign_in(links);
    Case raced = measure(bench, [&] { bench.prefs([](Prefs& p) { p.lastRoute.reset(); }); });
    report(std::to_string(count) + " routes, only the last works (raced)", raced, last_good);
  }

  // Speed mode: five working routes behind one balancer.
  links.clear();
  for (int i = 0; i < 5; ++i) links.push_back(test::reality_link(bench.port(test::Behaviour::ok()), "Oslo"));
  bench.sign_in(links);
  bench.prefs([](Prefs& p) {
    p.routeMode = RouteMode::Speed;
    p.lastRoute.reset();
  });
  report("Speed mode, five routes", measure(bench, [] {}), last_good);
  std::printf("load at end: %s\n", load_text().c_str());
  return 0;
}
