// The batch limiter, built on a buffered channel whose capacity is the number of permits.
#include "batch_convert/batch_limiter.h"

#include <boost/asio/use_awaitable.hpp>

namespace plenatrix {

BatchLimiter::BatchLimiter(boost::asio::any_io_executor executor, std::size_t permits) : taken_(executor, permits) {}

boost::asio::awaitable<BatchLimiter::Permit> BatchLimiter::acquire() {
  co_await taken_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
  co_return Permit(this);
}

void BatchLimiter::release() {
  // Taking one message out frees a place; the longest-waiting sender (if any) fills it.
  taken_.try_receive([](boost::system::error_code) {});
}

BatchLimiter::Permit::~Permit() {
  if (owner_ != nullptr) owner_->release();
}

}  // namespace plenatrix
