// libFuzzer harness for the link parser: any bytes must give a failure or a link whose text parses back to itself.
// Built in the fuzz tree and run by tests/fuzz/run-fuzzers.sh (part of `make test`).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/url.h"

namespace {

void check_round_trip(const plenatrix::url::Url& url) {
  const std::string href = url.href();
  const auto again = plenatrix::url::parse(href);
  if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = plenatrix::url::parse("https://user:pass@example.com:8080/a/b/c?q=1#f");
  static const auto file_base = plenatrix::url::parse("file:///C:/dir/file");
  for (const auto* b : {static_cast<const plenatrix::url::Url*>(nullptr), &*base, &*file_base}) {
    if (const auto url = plenatrix::url::parse(input, b)) {
      check_round_trip(*url);
      (void)url->query_pairs();
      (void)url->origin();
    }
  }
  (void)plenatrix::url::parse_query_pairs(input);
  return 0;
}
