// Fan-out of host events to the page's event sockets.
#include "core/event_hub.h"

#include <vector>

namespace plenatrix {

void EventHub::emit(const std::string& name, const nlohmann::json& payload) {
  nlohmann::json frame{{"event", name}, {"payload", payload}};
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
  auto text = std::make_shared<const std::string>(frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after its release, so a listener may subscribe or
    // unsubscribe without deadlock; one removed meanwhile can still get this frame.
    for (const auto& [id, listener] : listeners_) targets.push_back(listener);
  }
  for (const auto& listener : targets) listener(text);
}

int EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace plenatrix
