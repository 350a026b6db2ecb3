// The short names of the error codes that command replies carry, and failures told by catalogue key.
#include "core/result.h"

namespace plenatrix {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidArgument:
      return "invalid_argument";
    case ErrorCode::NotFound:
      return "not_found";
    case ErrorCode::Cancelled:
      return "cancelled";
    case ErrorCode::ToolFailed:
      return "tool_failed";
    case ErrorCode::Network:
      return "network";
    case ErrorCode::Failed:
      break;
  }
  // `Failed` shares this return with any value outside the enumerators, so every code gets a name.
  return "failed";
}

Failure text_failure(std::string text, ErrorCode code) {
  // The lookup has to come before the return, which moves `text` away.
  auto keyed = host_text_key_of(text);
  return Failure{std::move(text), code, std::move(keyed.key), std::move(keyed.args)};
}

namespace detail {

std::vector<std::string_view> replacement_field_texts(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled brace is a literal one and is skipped as a pair: "{{a}} {:.3f}" yields only
    // "{:.3f}".
    if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) {
      ++i;
    } else if (text[i] == '{') {
      auto end = text.find('}', i);
      // A field without a closing brace runs to the end of the text and ends the scan.
      fields.push_back(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i + 1));
      if (end == std::string_view::npos) break;
      i = end;
    }
  }
  return fields;
}

Failure format_failure(ErrorCode code, std::string_view format, std::string text, std::vector<std::string> values) {
  std::string_view key = host_text_key_of_format(format);
  // When no entry has this format, the finished text is looked up instead, and `values` is dropped
  // in favour of the arguments that lookup finds.
  if (key.empty()) return text_failure(std::move(text), code);
  return Failure{std::move(text), code, std::string(key), std::move(values)};
}

}  // namespace detail

}  // namespace plenatrix
