// The stand-in's invocation, lifetime and the fault knobs tests set through VELMORA_STANDIN_CONTROL.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>

#include "standin_fixture.hpp"
#include "support/loopback_client.hpp"
#include "support/tcp_server.hpp"

namespace velmora::test {
namespace {

using configs::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets its own reserved loopback ports, taken when the fixture is built, and its own
// temporary folder from StandinTest.
class StandinKnobs : public StandinTest {
 protected:
  // Starts a core on the single-route configuration with `control` as its control file.
  std::unique_ptr<StandinProcess> start_with(const json& control) {
    auto control_file = dir_.path() / "control.json";
    std::ofstream(control_file) << control.dump();
    // Nothing in these tests serves port 443; only the core's own listeners and output are
    // checked.
    return start(configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", 443)),
                 {{"VELMORA_STANDIN_CONTROL", control_file.string()}});
  }

  configs::LocalPorts ports_ = configs::free_local_ports();
};

// A normal exit gives its code, so exit(23) gives 23; a missing status or death by a signal gives
// -1.
int exit_code(const std::optional<int>& status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

TEST_F(StandinKnobs, AnyOtherCommandLinePrintsUsageAndExitsWithOne) {
  // Each of these must be rejected: a version command, -c in place of -config, and -config without
  // a path.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"version"}, std::vector<std::string>{"run", "-c", "x.json"},
        std::vector<std::string>{"run", "-config"}}) {
    StandinProcess::Options options;
    options.arguments = arguments;
    StandinProcess core(options);
    EXPECT_EQ(exit_code(core.wait_exit()), 1);
    EXPECT_THAT(core.all_lines(), Contains(HasSubstr("Usage: xray run -config")));
  }
}

TEST_F(StandinKnobs, PrintsTheBannerThenTheStartedLineInLogForm) {
  auto core = start_with(json::object());
  ASSERT_TRUE(is_ready(*core));
  auto lines = core->lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Xray 26.1.31 (Xray, Penetrates Everything.) Custom (go1.22 linux/amd64)");
  EXPECT_EQ(lines[1], "A unified platform for anti-censorship.");
  // "2026/01/31 12:34:56.123456 [Warning] core: Xray 26.1.31 started"
  const std::string& started = lines[2];
  // A timestamp of year/month/day hour:minute:second.microseconds fills the first 26 characters,
  // with slashes at 4 and 7, colons at 13 and 16 and the dot at 19; the 37-character tail brings
  // the length to 63.
  ASSERT_EQ(started.size(), 63u) << started;
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(started[i], '/');
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(started[i], ':');
  EXPECT_EQ(started[19], '.');
  EXPECT_EQ(started.substr(26), " [Warning] core: Xray 26.1.31 started");
}

TEST_F(StandinKnobs, StartFailPrintsItsLinesAndExitsWithItsCode) {
  auto core = start_with({{"start_fail", {{"code", 23}, {"lines", {"Failed to start: main: something broke"}}}}});
  EXPECT_EQ(exit_code(core->wait_exit()), 23);
  auto lines = core->all_lines();
  EXPECT_EQ(lines.back(), "Failed to start: main: something broke");
  EXPECT_THAT(lines, Not(Contains(HasSubstr("started"))));
}

TEST_F(StandinKnobs, TheKnobsApplyOnlyToAMatchingConfigurationPath) {
  // With a match pattern set, start_fail is meant to apply only where the configuration path
  // matches; here the core is expected to start normally.
  auto core = start_with({{"match", "race/"}, {"start_fail", {{"code", 5}}}});
  EXPECT_TRUE(is_ready(*core));
}

// A core that honours no delay binds and prints its started line in the first thing it does, before it can
// handle a signal; so a core that ends on SIGTERM without having printed it has held back.
TEST_F(StandinKnobs, NeverListenAndAListenDelayHoldBackReadiness) {
  // 600000 ms is ten minutes, far longer than the test waits before it sends SIGTERM.
  for (json control : {json{{"never_listen", true}}, json{{"listen_delay_ms", 600000}}}) {
    auto core = start_with(control);
    // The banner line shows the process is running before the test checks that the SOCKS port is
    // closed.
    ASSERT_TRUE(core->wait_for_line("A unified platform"));
    EXPECT_FALSE(LoopbackClient(ports_.socks).connected()) << control;
    core->send_signal(SIGTERM);
    EXPECT_EQ(exit_code(core->wait_exit()), 0) << control;
    EXPECT_THAT(core->all_lines(), Not(Contains(HasSubstr("started")))) << control;
  }
}

TEST_F(StandinKnobs, AShortListenDelayStillEndsReady) {
  auto core = start_with({{"listen_delay_ms", 20}});
  ASSERT_TRUE(is_ready(*core));
  EXPECT_TRUE(LoopbackClient(ports_.socks).connected());
}

TEST_F(StandinKnobs, ExitAfterEndsTheProcessWithACodeOrASignal) {
  {
    auto core = start_with({{"exit_after_ms", {{"ms", 1}, {"code", 3}}}});
    ASSERT_TRUE(is_ready(*core));
    // The test expects readiness before the 1 ms timer ends the process with code 3.
    EXPECT_EQ(exit_code(core->wait_exit()), 3);
  }
  // The signal may be given by name or by number; either way the process must die by SIGUSR1
  // rather than exit.
  for (json signal : {json("SIGUSR1"), json(SIGUSR1)}) {
    auto core = start_with({{"exit_after_ms", {{"ms", 1}, {"signal", signal}}}});
    ASSERT_TRUE(is_ready(*core));
    auto status = core->wait_exit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status)) << signal;
    EXPECT_EQ(WTERMSIG(*status), SIGUSR1);
  }
}

TEST_F(StandinKnobs, ExitOnSignalEndsTheProcessWithItsCodeWhenTheSignalComes) {
  auto core = start_with({{"exit_on_signal", {{"signal", "SIGUSR2"}, {"code", 7}}}});
  ASSERT_TRUE(is_ready(*core));
  // The core keeps serving until SIGUSR2 arrives.
  EXPECT_TRUE(LoopbackClient(ports_.socks).connected());
  core->send_signal(SIGUSR2);
  EXPECT_EQ(exit_code(core->wait_exit()), 7);
}

TEST_F(StandinKnobs, VersionSkipStartedLineAndExtraLines) {
  // skip_started_line rules out is_ready, so the metrics endpoint stands in for readiness below.
  auto core = start_with(
      {{"version", "26.2.7"}, {"skip_started_line", true}, {"extra_lines", {"first extra", "second extra"}}});
  // Listening: its metrics answer, naming its own configuration.
  ASSERT_TRUE(eventually([&] {
    auto vars = debug_vars(ports_.metrics);
    // cmdline holds the core's arguments: the executable, then run, -config and the path, so index
    // 3 is the configuration path.
    return vars && (*vars)["cmdline"][3] == (dir_.path() / "config.json").string();
  }));
  core->send_signal(SIGTERM);
  auto lines = core->all_lines();
  EXPECT_THAT(lines, Contains("Xray 26.2.7 (Xray, Penetrates Everything.) Custom (go1.22 linux/amd64)"));
  EXPECT_THAT(lines, Contains("first extra"));
  EXPECT_THAT(lines, Contains("second extra"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("started"))));
  EXPECT_EQ(exit_code(core->wait_exit()), 0);

  // A second core with only the version knob shows that the version also reaches the started line.
  auto shown = start_with({{"version", "26.2.7"}});
  EXPECT_TRUE(shown->wait_for_line("[Warning] core: Xray 26.2.7 started"));
}

TEST_F(StandinKnobs, DropAllCutsConnectionsAndRefusesNewOnesWhileStayingAlive) {
  // The echo server gives the SOCKS5 connect a real loopback target.
  test::EchoServer echo;
  auto core = start_with({{"drop_all_after_ms", 300}});
  ASSERT_TRUE(is_ready(*core));
  // Whether or not the tunnel was up before the drop, the drop ends it.
  LoopbackClient early(ports_.socks);
  early.socks5_connect("127.0.0.1", echo.port());
  ASSERT_TRUE(core->wait_for_line("dropped every connection"));
  EXPECT_TRUE(early.closed_by_peer());
  EXPECT_FALSE(LoopbackClient(ports_.socks).connected());
  EXPECT_FALSE(LoopbackClient(ports_.app).connected());
  // After the drop the metrics still answer and signal 0 still finds the process, so only the
  // proxy listeners went away.
  EXPECT_TRUE(debug_vars(ports_.metrics).has_value());
  EXPECT_EQ(::kill(core->pid(), 0), 0);
}

TEST_F(StandinKnobs, SigtermEndsWithZeroAndTheRecordKeepsTheConfiguration) {
  auto records = dir_.path() / "records";
  json config = configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", 443));
  auto core = start(config, {{"VELMORA_STANDIN_RECORD", records.string()}, {"XRAY_LOCATION_ASSET", "/nowhere"}});
  ASSERT_TRUE(is_ready(*core));
  core->send_signal(SIGTERM);
  EXPECT_EQ(exit_code(core->wait_exit()), 0);

  // The record is named after the core's pid and is read after the exit, when it also holds the
  // end time and the exit code.
  std::ifstream in(records / (std::to_string(core->pid()) + ".json"));
  ASSERT_TRUE(in.good());
  json record = json::parse(in);
  EXPECT_EQ(record["argv"][1], "run");
  EXPECT_EQ(record["argv"][2], "-config");
  EXPECT_EQ(record["asset"], "/nowhere");
  EXPECT_EQ(record["config"], config);
  EXPECT_TRUE(record["start_ms"].is_number());
  EXPECT_TRUE(record["end_ms"].is_number());
  EXPECT_EQ(record["exit_code"], 0);
}

TEST_F(StandinKnobs, EndsWhenItsParentGoesAway) {
  // The stand-in's parent is a shell; once the shell is killed the orphan is handed to this test process.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  StandinProcess::Options options;
  options.executable = "/bin/sh";
  options.config = configs::write_config(
      dir_.path(), configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", 443)));
  options.arguments = {"-c", "\"$0\" run -config \"$1\" & echo \"core pid $!\"; wait", standin_executable().string(),
                       options.config.string()};
  StandinProcess shell(options);
  // The core shares the shell's output, so its started line shows up here.
  ASSERT_TRUE(shell.wait_for_line("] core: Xray "));
  pid_t core_pid = 0;
  for (const auto& line : shell.lines()) {
    // The pid is the text after the nine characters of "core pid ".
    if (line.starts_with("core pid ")) core_pid = std::stoi(line.substr(9));
  }
  ASSERT_GT(core_pid, 0);
  // SIGKILL gives the shell no chance to run anything, so the core can only notice that its parent
  // is gone.
  shell.send_signal(SIGKILL);
  ASSERT_TRUE(shell.wait_exit().has_value());

  int status = 0;
  // WNOHANG polls until the orphaned core is reaped; WIFEXITED then means it ended by exiting, not
  // by being killed.
  ASSERT_TRUE(eventually([&] { return ::waitpid(core_pid, &status, WNOHANG) == core_pid; }));
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
}  // namespace velmora::test
