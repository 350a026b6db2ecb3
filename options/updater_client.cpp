// The updater client on libcurl: each request is one transfer driven by the runtime (perform_awaited), so that
// waiting for a server holds neither a worker nor a thread of its own.
#include "options/updater_client.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "options/curl_awaited.h"

namespace plenatrix {

struct UpdaterClient::State {};

namespace {

constexpr long kMaxRedirects = 10;

// What is trimmed from the parts of a response head line: blanks and the line's own end.
constexpr std::string_view kHeadLineSpace = " \t\r\n";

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
    auto rest = trim_ascii(line.substr(std::min(line.find(' '), line.size())), kHeadLineSpace);
    long status = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (ec != std::errc()) status = 0;
    t.response.status = status;
    t.response.reason = std::string(trim_ascii(std::string_view(end, rest.data() + rest.size() - end), kHeadLineSpace));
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
    auto value = trim_ascii(line.substr(colon + 1), kHeadLineSpace);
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

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The request's options: the User-Agent, bounded redirects over HTTP(S) only, HTTP/1.1, and the callbacks
// that read the head and the bounded body into `t`.
void configure(CURL* curl, const std::string& url, Transfer& t, char* error_text) {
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
}

// What the finished transfer amounts to: the response, a response whose body could not be read, or a failure.
Result<HttpResponse> outcome(CURLcode code, Transfer& t, const char* error_text, std::size_t max_body) {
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
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) co_return fail("the HTTP library could not be initialised");
  char error_text[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.max_body = max_body;
  configure(curl.get(), url, t, error_text);
  CURLcode code = co_await perform_awaited(curl.get());
  co_return outcome(code, t, error_text, max_body);
}

}  // namespace plenatrix
