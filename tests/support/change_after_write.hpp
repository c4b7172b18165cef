#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace velmora::test {

// Plays a program of the user that watches a folder it can write: as soon as a file of that name has
// been written and closed there, it puts other bytes into it (once), then creates `done` to say so.
class ChangeAfterWrite {
 public:
  ChangeAfterWrite(std::filesystem::path folder, std::string name, std::string bytes, std::filesystem::path done);
  ~ChangeAfterWrite();
  ChangeAfterWrite(const ChangeAfterWrite&) = delete;
  ChangeAfterWrite& operator=(const ChangeAfterWrite&) = delete;

  bool changed() const { return changed_.load(); }

 private:
  void watch();

  std::filesystem::path folder_;
  std::string name_;
  std::string bytes_;
  std::filesystem::path done_;
  int inotify_ = -1;
  int wake_ = -1;  // an eventfd that ends the watch
  std::atomic<bool> changed_{false};
  std::thread thread_;
};

}  // namespace velmora::test
