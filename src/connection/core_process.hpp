#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/process.hpp"

namespace velmora {

// What a running core shares with the task that watches it.
struct CoreFlags {
  // Set before the client kills the core, so its end is not taken for a failure.
  std::atomic<bool> stopping{false};
  // Set once the core has ended and its output has been read to the end.
  std::atomic<bool> exited{false};
};

// One running Xray core started by launch_xray. Move-only. The core is stopped by stop() or, failing
// that, when the last owner lets go of it: a core nobody holds would keep the local ports.
class CoreProcess {
 public:
  CoreProcess(std::filesystem::path config_path, std::shared_ptr<platform::Child> child,
              std::shared_ptr<CoreFlags> flags, std::uint64_t launch);
  CoreProcess(CoreProcess&& other) noexcept = default;
  CoreProcess& operator=(CoreProcess&& other) noexcept;
  ~CoreProcess() { stop(); }

  // Marks the core as stopping, kills it (and its process group) without waiting, and deletes its
  // configuration file. Never fails; a second call does nothing.
  void stop();

  const std::filesystem::path& config_path() const { return config_path_; }
  std::uint64_t launch() const { return launch_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool exited() const { return flags_ && flags_->exited.load(); }
  bool running() const { return child_ != nullptr; }

 private:
  std::filesystem::path config_path_;
  std::shared_ptr<platform::Child> child_;
  std::shared_ptr<CoreFlags> flags_;
  std::uint64_t launch_ = 0;
};

}  // namespace velmora
