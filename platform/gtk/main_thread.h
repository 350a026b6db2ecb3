// Runs work on the GTK main thread from any thread and waits for its result.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace plenatrix::gtk {

// Queues `work` on the default main context (the GTK main thread) and returns at once.
inline void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // An idle source rather than g_main_context_invoke: that one may run the work on the calling
  // thread when the main loop does not hold the context at that moment.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the GTK main thread and returns its result; runs it at once when called there.
template <class F>
auto run_on_main(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (g_main_context_is_owner(g_main_context_default())) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  return future.get();
}

}  // namespace plenatrix::gtk
