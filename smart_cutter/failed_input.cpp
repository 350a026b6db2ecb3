// The report entry of an input a many-input command could not work.
#include "smart_cutter/failed_input.h"

#include "core/failure_reasons.h"

namespace plenatrix {

nlohmann::json failed_input(const std::string& input, const Failure& failure) {
  auto reason = failure_reason(failure.text);
  nlohmann::json entry{{"input", input},
                       {"error", failure.text},
                       {"code", error_code_name(failure.code)},
                       {"reason", reason ? nlohmann::json(*reason) : nlohmann::json(nullptr)}};
  auto told = failure_json(failure);
  entry["line"] = told["line"];
  if (told.contains("key")) {
    entry["key"] = told["key"];
    entry["args"] = told["args"];
  }
  return entry;
}

}  // namespace plenatrix
