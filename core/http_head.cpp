// Short text responses for the loopback listeners.
#include "core/http_head.h"

namespace plenatrix {

void set_text_body(TextResponse& response, std::string body, std::string_view content_type) {
  response.set(boost::beast::http::field::content_type, content_type);
  response.body() = std::move(body);
  response.prepare_payload();
}

TextResponse closing_text_response(boost::beast::http::status status, std::string body) {
  TextResponse response{status, 11};
  set_text_body(response, std::move(body), "text/plain");
  response.keep_alive(false);
  return response;
}

}  // namespace plenatrix
