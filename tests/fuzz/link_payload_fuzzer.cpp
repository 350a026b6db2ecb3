// libFuzzer harness for the browser extension's messages: any text gives no payload, or one that is exactly the
// token and links of the message, written back as JSON and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "services/link_receiver.h"

namespace {

[[noreturn]] void die(const char* why) {
  std::fprintf(stderr, "fuzz property violated: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = plenatrix::parse_incoming_payload(text);
  if (!payload) return 0;

  // Every accepted string is valid UTF-8: serializing with the strict handler would throw otherwise.
  nlohmann::json rebuilt = {{"token", payload->token}, {"urls", payload->urls}, {"extra", {1, nullptr}}};
  std::string written;
  try {
    written = rebuilt.dump();
  } catch (const nlohmann::json::exception&) {
    die("an accepted message holds text that is not UTF-8");
  }
  const auto again = plenatrix::parse_incoming_payload(written);
  if (!again) die("the payload written back as JSON is refused");
  if (again->token != payload->token || again->urls != payload->urls) die("the payload changed on the way back");

  // The same message with its object members as the original gave: the parse must agree with a plain reading.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) die("a payload came from text that is not a JSON object");
  if (json.at("token") != payload->token || json.at("urls") != nlohmann::json(payload->urls))
    die("the payload differs from the message's members");
  return 0;
}
