// The host's one channel to the page: named events with a JSON payload, fanned out to every listener.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace plenatrix {

class EventHub {
 public:
  // Receives each frame's text; the text is shared by all listeners and stays valid as long as it is held.
  using Listener = std::function<void(const std::shared_ptr<const std::string>& frame)>;

  // Sends {"event": name, "payload": payload} to every listener. Listeners are called on the emitting
  // thread and must not block.
  void emit(const std::string& name, const nlohmann::json& payload);

  int subscribe(Listener listener);
  void unsubscribe(int id);

 private:
  std::mutex mutex_;
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
};

}  // namespace plenatrix
