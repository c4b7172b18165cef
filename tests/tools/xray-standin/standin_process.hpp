#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

// The stand-in core built with the project.
std::filesystem::path standin_executable();

// A stand-in core started as a child of the test, its standard output and error read line by line.
// The destructor kills it with SIGKILL and reaps it, so no test leaves one running.
class StandinProcess {
 public:
  struct Options {
    std::filesystem::path executable = standin_executable();
    std::filesystem::path config;
    // Replaces the usual {"run", "-config", config}.
    std::optional<std::vector<std::string>> arguments;
    // Added to this process's environment (which loses any VELMORA_STANDIN_* and XRAY_LOCATION_ASSET).
    std::vector<std::pair<std::string, std::string>> environment;
  };

  explicit StandinProcess(Options options);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until a printed line contains `text`. The limits here only keep a broken test from hanging.
  bool wait_for_line(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the started line ("[Warning] core: Xray <version> started").
  bool wait_until_ready() { return wait_for_line("] core: Xray "); }
  // Waits for the process to end and reaps it; the raw wait status.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the output has ended (every writer closed it) and returns every line.
  std::vector<std::string> all_lines(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<std::string> lines() const;

  void send_signal(int signal) const;

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
};

// The processes whose parent is this test process (a stand-in left behind would be one).
std::vector<pid_t> child_processes();

}  // namespace velmora::test
