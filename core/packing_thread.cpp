// A host's packing thread.
#include "core/packing_thread.h"

#include <boost/asio/post.hpp>
#include <future>

namespace plenatrix {

PackingThread::~PackingThread() { pool_.join(); }

void PackingThread::finish() {
  // The thread takes its work in order: once this marker has run, so has everything handed over before it.
  std::promise<void> done;
  auto finished = done.get_future();
  boost::asio::post(pool_.get_executor(), [&done] { done.set_value(); });
  finished.wait();
}

}  // namespace plenatrix
