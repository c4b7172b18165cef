#pragma once
#include <set>

#include "io.hpp"

namespace velmora::standin {

// Every open client connection and its remote stream, so that the "drop all" test knob can cut them at once.
class LiveConnections {
 public:
  struct Sockets {
    tcp::socket* client = nullptr;
    tcp::socket* remote = nullptr;  // set once the outbound is open
  };

  // Keeps `sockets` registered for its lifetime.
  class Tracked {
   public:
    Tracked(LiveConnections& owner, Sockets& sockets) : owner_(owner), sockets_(sockets) {
      owner_.open_.insert(&sockets_);
    }
    ~Tracked() { owner_.open_.erase(&sockets_); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

   private:
    LiveConnections& owner_;
    Sockets& sockets_;
  };

  // Closes every registered socket; from then on `dropped()` is true and no new connection may open.
  void drop_all() {
    dropped_ = true;
    for (Sockets* sockets : open_) {
      error_code ignored;
      if (sockets->client) sockets->client->close(ignored);
      if (sockets->remote) sockets->remote->close(ignored);
    }
  }
  bool dropped() const { return dropped_; }

 private:
  std::set<Sockets*> open_;
  bool dropped_ = false;
};

}  // namespace velmora::standin
