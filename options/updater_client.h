// The updater client: HTTP(S) GET with the User-Agent "Vantorix-Updater", bounded redirects and bounded bodies.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace plenatrix {

// Large enough for any tool archive or application package, small enough to hold in memory.
inline constexpr std::size_t kMaxDownloadBytes = std::size_t{512} << 20;

struct HttpResponse {
  long status = 0;
  std::string reason;                     // the reason phrase of the final response, possibly empty
  std::string body;                       // only read for a status from 200 to 299
  std::optional<std::string> body_error;  // set when the head arrived but the body could not be read whole

  bool success() const { return status >= 200 && status <= 299; }
  std::string status_text() const;  // "404 Not Found", or "404" without a phrase
};

class UpdaterClient {
 public:
  // Fails with the client library's text when it cannot be set up.
  static Result<UpdaterClient> build();

  // GET `url`. A failure is a request that could not be sent or whose response head never came
  // (the library's text). A body above `max_body` bytes is refused: announced sizes before reading,
  // others as soon as they exceed it.
  boost::asio::awaitable<Result<HttpResponse>> get(std::string url, std::size_t max_body = kMaxDownloadBytes);

 private:
  struct State;
  explicit UpdaterClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace plenatrix
