#pragma once
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "runtime/event_sink.hpp"

namespace velmora {

namespace runtime {
class Runtime;
}

// What every command, handler and task reaches the application through: the events for the page, the
// async runtime, the version, and the managed state (one value per type, registered once at setup).
// The window shell itself is a managed value, for the layer that drives windows.
class AppHandle {
 public:
  AppHandle(runtime::EventSink& events, runtime::Runtime& runtime, std::string version)
      : events_(events), runtime_(runtime), version_(std::move(version)) {}

  runtime::Runtime& runtime() const { return runtime_; }
  const std::string& version() const { return version_; }

  // Sends an event to every window; never waits, never fails the caller.
  void emit(std::string event, std::string payload_json) const {
    events_.emit(std::move(event), std::move(payload_json));
  }

  // Registers a value of type T; a second registration of the same type is ignored (returns false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value of type T, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  runtime::EventSink& events_;
  runtime::Runtime& runtime_;
  std::string version_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velmora
