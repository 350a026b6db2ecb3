// The short names of the error codes that command replies carry.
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
  return "failed";
}

}  // namespace plenatrix
