// The updater client on libcurl: each request runs on a thread of its own so that the runtime's workers never block.
#include "options/updater_client.h"

#include <curl/curl.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <mutex>
#include <thread>

#include "core/text.h"

namespace plenatrix {

struct UpdaterClient::State {};

namespace {

constexpr long kMaxRedirects = 10;

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  std::size_t max_body = 0;
  HttpResponse response;
  bool head_complete = false;
  bool stopped_for_status = false;  // the body of a failed status is not read
  bool too_large = false;
  std::optional<unsigned long long> announced_length;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (the first, or the one after a redirect) starts.
    t.head_complete = false;
    t.announced_length.reset();
    auto rest = trim_view(line.substr(std::min(line.find(' '), line.size())));
    long status = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (ec != std::errc()) status = 0;
    t.response.status = status;
    t.response.reason = std::string(trim_view(std::string_view(end, rest.data() + rest.size() - end)));
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    t.head_complete = true;
    if (t.response.success() && t.announced_length && *t.announced_length > t.max_body) {
      t.too_large = true;
      return 0;  // refused before any of the body is read
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && to_lower_ascii(line.substr(0, colon)) == "content-length") {
    auto value = trim_view(line.substr(colon + 1));
    unsigned long long length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) t.announced_length = length;
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.response.success()) {
    t.stopped_for_status = true;
    return 0;
  }
  if (t.response.body.size() + n > t.max_body) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

std::string size_limit_text(std::size_t max_body) {
  return "the response body exceeds the limit of " + std::to_string(max_body) + " bytes";
}

Result<HttpResponse> perform_get(const std::string& url, std::size_t max_body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("the HTTP library could not be initialised");
  char error_text[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.max_body = max_body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vantorix-Updater");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 keeps the reason phrase that error texts show.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);

  if (code == CURLE_OK || t.stopped_for_status) {
    if (!t.response.success()) t.response.body.clear();
    return std::move(t.response);
  }
  std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  if (t.too_large) text = size_limit_text(max_body);
  // Once the head of the final response is in, what is left is a failure to read its body.
  if (t.head_complete && !is_redirect(t.response.status)) {
    t.response.body.clear();
    t.response.body_error = text;
    return std::move(t.response);
  }
  return fail(ErrorCode::Network, text);
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string HttpResponse::status_text() const {
  std::string text = std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

Result<UpdaterClient> UpdaterClient::build() {
  global_init_once();
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return fail("the HTTP library could not be initialised");
  curl_easy_cleanup(probe);
  return UpdaterClient(std::make_shared<State>());
}

boost::asio::awaitable<Result<HttpResponse>> UpdaterClient::get(std::string url, std::size_t max_body) {
  auto initiate = [url = std::move(url), max_body](auto handler) mutable {
    // The runtime counts the request as outstanding work until its result is handed back.
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    std::thread([url = std::move(url), max_body, handler = std::move(handler), work = std::move(work)]() mutable {
      Result<HttpResponse> result = perform_get(url, max_body);
      auto executor = work.get_executor();
      boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    }).detach();
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<HttpResponse>)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace plenatrix
