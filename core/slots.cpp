// The counting limit: a bounded channel whose buffered messages are the taken slots.
#include "core/slots.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plenatrix {

Slots::Slots(boost::asio::any_io_executor executor, std::size_t count, std::shared_ptr<void> keep)
    : keep_(std::move(keep)), taken_(executor, count) {}

std::shared_ptr<Slots> Slots::make(boost::asio::any_io_executor executor, std::size_t count,
                                   std::shared_ptr<void> keep) {
  return std::make_shared<Slots>(executor, count, std::move(keep));
}

boost::asio::awaitable<Slots::Held> Slots::take() {
  auto [ec] =
      co_await taken_.async_send(boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return Held{};
  co_return Held{shared_from_this()};
}

Slots::Held& Slots::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

Slots::Held::~Held() { release(); }

void Slots::Held::release() {
  if (!owner_) return;
  // Taking one message out of the full buffer lets the longest waiting sender put its own in.
  owner_->taken_.try_receive([](boost::system::error_code) {});
  owner_.reset();
}

}  // namespace plenatrix
