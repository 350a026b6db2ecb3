// The host's one packing thread.
#include "core/packing_thread.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>

namespace plenatrix {

boost::asio::any_io_executor packing_executor() {
  // One thread: archives are written one after another, each at the disk's pace.
  static boost::asio::thread_pool pool(1);
  return pool.get_executor();
}

void finish_packing() {
  // The thread takes its work in order: once this marker has run, so has everything handed over before it.
  std::promise<void> done;
  auto finished = done.get_future();
  boost::asio::post(packing_executor(), [&done] { done.set_value(); });
  finished.wait();
}

}  // namespace plenatrix
