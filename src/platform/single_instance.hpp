#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora::platform {

// Called on a background thread of the primary instance with a later start's arguments (argument 0
// included) and working folder. Marshal it to the main loop; do not destroy the SingleInstance from it.
using SecondStartHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// One client per folder: an exclusive flock on a lock file in the folder, which the kernel drops
// however the holder ends, plus a Unix-domain socket on which the primary hears later starts. The
// folder and those above it up to the user's own folder are owner-only (0700) and none of them may be
// a link, so nothing is made or opened through one on the way to the lock; the socket lives in the abstract
// namespace under a random name that the primary writes into the lock file, so no other user can learn
// it, take it first or stand in for the primary. Both ends also check that the peer runs as the same user.
// Anything but a plain file at the lock file's path (a folder, a link, a FIFO) would fail every start:
// it is set aside, never followed, and a fresh lock file made (linux/lock_file.hpp).
class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Becomes the primary for the folder `base`/`chain`, or forwards `args` and `cwd` to the running
  // primary and returns Secondary once that primary has received them; the caller then exits. The
  // folders of `chain` are made and checked one at a time from `base`, the user's own folder, as
  // make_private_folder does; one that is a link, no folder or another user's is an error. When the
  // lock holder does not answer within a few seconds, or answers as another user, the result is an
  // error: the caller must not go on as a primary.
  static Result<SingleInstance> acquire(const std::filesystem::path& base, const std::filesystem::path& chain,
                                        const std::vector<std::string>& args, const std::string& cwd,
                                        SecondStartHandler on_second_start);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  // A primary stops listening, then releases the lock.
  ~SingleInstance();

  Role role() const { return primary_ ? Role::Primary : Role::Secondary; }

 private:
  struct Primary;
  explicit SingleInstance(std::shared_ptr<Primary> primary);
  void release();
  std::shared_ptr<Primary> primary_;
};

}  // namespace velmora::platform
