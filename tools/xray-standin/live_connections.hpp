#pragma once
#include <memory>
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

  // Keeps `sockets` registered for its lifetime. A suspended connection is destroyed with the event loop,
  // after the core at exit, so the registration only holds the set weakly.
  class Tracked {
   public:
    Tracked(LiveConnections& owner, Sockets& sockets) : open_(owner.open_), sockets_(sockets) {
      owner.open_->insert(&sockets_);
    }
    ~Tracked() {
      if (auto open = open_.lock()) open->erase(&sockets_);
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

   private:
    std::weak_ptr<std::set<Sockets*>> open_;
    Sockets& sockets_;
  };

  // Closes every registered socket; from then on `dropped()` is true and no new connection may open.
  void drop_all() {
    dropped_ = true;
    for (Sockets* sockets : *open_) {
      error_code ignored;
      if (sockets->client) sockets->client->close(ignored);
      if (sockets->remote) sockets->remote->close(ignored);
    }
  }
  bool dropped() const { return dropped_; }

 private:
  std::shared_ptr<std::set<Sockets*>> open_ = std::make_shared<std::set<Sockets*>>();
  bool dropped_ = false;
};

}  // namespace velmora::standin
