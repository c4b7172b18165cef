#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/full_device/helper_end.hpp"
#include "connection/session.hpp"
#include "runtime/timers.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// Helpers asked to stop without a wait: those found alive at start-up that no `session` file names, so
// that any number of them never holds up the helper it does name. Such a helper may still be tearing
// down when a new helper starts, and its teardown would then remove the bypass routes, the tunnel
// routes and the name-resolution rule the new one set: a new helper starts only once each has ended.
class RetiringHelpers {
 public:
  struct Helper {
    FullDeviceSession session;
    std::shared_ptr<HelperWatch> watch;
  };

  // Writes the helper's stop file, what it shows read first, and keeps it until a start sees its end.
  Status ask_to_stop(runtime::Timers& timers, const std::filesystem::path& helper_folder, FullDeviceSession session);

  // Waits until every helper asked to stop has written its done or error marker, or has shown no sign
  // of life for a whole done limit since its last one (`GoneWhen::EndedOrLongSilent`, the silence
  // counted across waits). A helper still not known gone after this wait's done limit: SystemProxy
  // "couldn't confirm normal networking was restored", and the next start waits on.
  boost::asio::awaitable<Status> wait_all_ended(runtime::Timers& timers, std::filesystem::path helper_folder,
                                                FullDeviceTimings timings, std::function<bool()> withdrawn,
                                                AppError on_withdrawal);

 private:
  std::vector<Helper> current() const;
  void forget(const std::string& id);

  mutable std::mutex mutex_;
  std::vector<Helper> helpers_;
};

}  // namespace velmora::full_device
