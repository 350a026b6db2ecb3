// Typed command arguments: the kinds a command table row declares and the decoded values a command reads.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// One range of a bulk export; sent as {"start_time": s, "duration": d} or as the pair [s, d].
struct BulkCutRange {
  double start_time = 0;
  double duration = 0;
};

// OptionalObject: a JSON object (a command's structured choice, such as a quality), or null or absent.
// OptionalNumberList: a list of numbers, or null or absent.
enum class ArgType {
  String,
  OptionalString,
  Boolean,
  Number,
  OptionalNumber,
  StringList,
  CutList,
  OptionalObject,
  OptionalNumberList
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

using ArgValue = std::variant<std::monostate, std::string, bool, double, std::vector<std::string>,
                              std::vector<BulkCutRange>, nlohmann::json, std::vector<double>>;

class Args {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  const std::string& string(std::string_view key) const { return std::get<std::string>(find(key)); }
  std::optional<std::string> optional_string(std::string_view key) const;
  // Whether the command declares `key` (every declared key is present once decoded).
  bool has(std::string_view key) const;
  bool boolean(std::string_view key) const { return std::get<bool>(find(key)); }
  double number(std::string_view key) const { return std::get<double>(find(key)); }
  std::optional<double> optional_number(std::string_view key) const;
  const std::vector<std::string>& strings(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key));
  }
  const std::vector<BulkCutRange>& cuts(std::string_view key) const {
    return std::get<std::vector<BulkCutRange>>(find(key));
  }
  // The object given for an OptionalObject key, or nullopt when it was null or absent.
  std::optional<nlohmann::json> optional_object(std::string_view key) const;
  // The list given for an OptionalNumberList key, or nullopt when it was null or absent.
  std::optional<std::vector<double>> optional_numbers(std::string_view key) const;

 private:
  const ArgValue& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Decodes `object` by the declared keys, in order; the first failure is the bridge's rejection text.
Result<Args> decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const nlohmann::json& object);

}  // namespace plenatrix
