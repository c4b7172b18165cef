#pragma once
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

// Flushes a saved file to disk on a thread of its own, started at the first request. Requests made
// while a flush runs are served by one more flush; the last one is done before the object goes.
class SettingsFlusher {
 public:
  using Flush = std::function<void(const std::filesystem::path&)>;

  SettingsFlusher(std::filesystem::path file, Flush flush);
  ~SettingsFlusher();
  SettingsFlusher(const SettingsFlusher&) = delete;
  SettingsFlusher& operator=(const SettingsFlusher&) = delete;

  void request();
  void replace(Flush flush);

 private:
  void run();

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Flush flush_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The file's data and its folder's entry to disk; failures are left to the next save.
void flush_to_disk(const std::filesystem::path& file);

}  // namespace velmora
