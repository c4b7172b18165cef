#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/full_device/helper_end.hpp"
#include "connection/session.hpp"
#include "runtime/timers.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// Whether a helper on the list has been asked to stop. In this order: of two views of one helper, the
// state further down this list wins: an ask is never undone.
enum class StopAsk {
  LeftAlone,  // it ends by itself: it is never asked
  Due,        // it must be asked, but its stop file could not be written yet
  Asked,      // its stop file is there
};

// Every helper this client has reason to think may still be alive and that no session holds: left
// alone at start-up (it ends by itself once its client is gone), switched off at start-up, stopped by
// a disconnect or a quit that did not see its done marker or could not ask it, dropped by a start
// after the user's consent or after a withdrawal closed its consent prompt, replaced by a reconnect.
// A helper's teardown removes the bypass routes, the tunnel routes and the name-resolution rule that
// a successor sets too, so no helper starts, on any road, until each one here has written its done or
// error marker or has shown no sign of life for the whole done limit since its last one
// (GoneWhen::EndedOrLongSilent). A helper is asked to stop (its stop file) once; one whose stop file
// could not be written stays here as StopAsk::Due, and the next start or stop writes it, a failure
// there failing none of them.
class UnendedHelpers {
 public:
  // Keeps a helper that ends by itself, without asking it to stop.
  void leave_alone(runtime::Timers& timers, const std::filesystem::path& helper_folder, FullDeviceSession session);

  // Asks the helper to stop, unless it was asked already, and keeps it. A stop file that cannot be
  // written is returned as the error; the helper is kept all the same, as StopAsk::Due.
  Status ask_to_stop(runtime::Timers& timers, const std::filesystem::path& helper_folder, FullDeviceSession session);

  // Writes the stop file of every helper kept as StopAsk::Due; one that still cannot be written stays due.
  void ask_those_due();

  // Keeps a helper asked to stop elsewhere (StopAsk::Asked: its stop file is there; StopAsk::Due: it
  // could not be written), with what was seen of it.
  void keep(FullDeviceSession session, HelperWatch watch, StopAsk ask);

  // Keeps a helper that a closed consent prompt may have started just before it was closed, its stop
  // file written first, that has shown nothing yet: one that had passed its first step then traces its
  // first line at once (the steps between are local file work without a wait), and one that comes to
  // its first step later finds the stop file and ends without a word. So it is gone once it has shown
  // no sign of life for the notice time since `since`; once it has, it is waited for as any other. One
  // whose stop file could not be written may come to its first step and run on: it is kept as any other.
  void keep_unconfirmed(FullDeviceSession session, HelperWatch watch, StopAsk ask, runtime::Timers::TimePoint since);

  // Whether the helper of this id was asked to stop (its stop file is there).
  bool asked(const std::string& id) const;

  // Drops a helper whose done marker was seen elsewhere.
  void forget(const std::string& id);

  // Waits until every helper kept has ended by GoneWhen::EndedOrLongSilent (the silence counted across
  // waits), at most the done limit, writing the stop file of each one still due before each look at
  // it. Then, while one whose stop file still could not be written is among those not ended, that
  // write's error; else SystemProxy "couldn't confirm normal networking was restored". The next wait
  // goes on with what this one saw. `on_waiting` is called once, when the first look finds one that
  // has not ended. Once `withdrawn` says so: `on_withdrawal`.
  boost::asio::awaitable<Status> wait_all_ended(runtime::Timers& timers, std::filesystem::path helper_folder,
                                                FullDeviceTimings timings, std::function<bool()> withdrawn,
                                                AppError on_withdrawal, std::function<void()> on_waiting = {});

  // The ids of the helpers kept now.
  std::vector<std::string> ids() const;

 private:
  struct Helper {
    FullDeviceSession session;
    HelperWatch watch;
    StopAsk ask = StopAsk::LeftAlone;
    std::optional<runtime::Timers::TimePoint> unconfirmed_since;
  };

  std::vector<Helper> current() const;
  // Writes the stop file of a helper due one; that write's failure, and it stays due.
  static Status ask_if_due(Helper& helper);
  // Keeps what a look saw of a helper: the later sign of life wins.
  void merge(Helper helper);

  mutable std::mutex mutex_;
  std::vector<Helper> helpers_;
};

}  // namespace velmora::full_device
