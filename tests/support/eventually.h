// Waiting in tests for something another thread or process brings about, without a timed assertion.
#pragma once

#include <chrono>
#include <thread>

namespace plenatrix::testing {

// Waits (bounded) until `done` holds; the bound of one minute only keeps a broken build from hanging.
template <class Condition>
bool eventually(Condition done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

}  // namespace plenatrix::testing
