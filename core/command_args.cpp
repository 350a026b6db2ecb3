// Decoding of a command's JSON arguments, with the bridge's three rejection texts.
#include "core/command_args.h"

#include <stdexcept>

#include "core/text.h"

namespace plenatrix {
namespace {

using nlohmann::json;

// The decoder's description of a value of the wrong kind, e.g. "invalid type: integer `1`, expected a string".
std::string describe(const json& value) {
  // A parsed 1 is stored as unsigned and -1 as signed, so both kinds share the "integer" text; 1.5
  // is a "floating point".
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // Dumping the text as JSON adds the quotes and escapes control characters. The replace
      // handler substitutes bytes that are not UTF-8; the default one would throw a type_error,
      // which decode_args does not catch.
      return "string " + json(quoted_input(value.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, null given for a String argument reads "invalid type: null, expected a string";
// decode_args puts the key and the command in front.
std::string mismatch(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Throws std::invalid_argument with the decoder's description on a mismatch.
BulkCutRange decode_cut(const json& item) {
  // Integers count as numbers here, so [3, 1.5] gives start_time 3.0 and duration 1.5, while "3"
  // and true are refused.
  auto number_at = [](const json& v) {
    if (!v.is_number()) throw std::invalid_argument(mismatch(v, "f64"));
    return v.get<double>();
  };
  if (item.is_array()) {
    // The length is checked before the items are read, because indexing a const JSON array past
    // its end is undefined.
    if (item.size() != 2)
      throw std::invalid_argument("invalid length " + std::to_string(item.size()) +
                                  ", expected struct BulkCutRange with 2 elements");
    return BulkCutRange{number_at(item[0]), number_at(item[1])};
  }
  if (item.is_object()) {
    // Both members must be there before the const operator[] below, which is undefined for a
    // missing key. With both missing, "start_time" is the one named. Other members are ignored.
    for (const char* field : {"start_time", "duration"})
      if (!item.contains(field)) throw std::invalid_argument(std::string("missing field `") + field + "`");
    return BulkCutRange{number_at(item["start_time"]), number_at(item["duration"])};
  }
  throw std::invalid_argument(mismatch(item, "struct BulkCutRange"));
}

// The variant alternative returned for each type has to be the one the matching Args getter asks
// for, or that getter throws or answers nullopt. Nothing is converted between kinds: "1" is no
// number and 0 is no boolean.
ArgValue decode_value(ArgType type, const json& value) {
  switch (type) {
    case ArgType::String:
      if (!value.is_string()) throw std::invalid_argument(mismatch(value, "a string"));
      return value.get<std::string>();
    case ArgType::OptionalString:
      // Null ends up as the same monostate that decode_args stores for an absent key, so a command
      // cannot tell the two apart.
      if (value.is_null()) return std::monostate{};
      if (!value.is_string()) throw std::invalid_argument(mismatch(value, "a string"));
      return value.get<std::string>();
    case ArgType::Boolean:
      if (!value.is_boolean()) throw std::invalid_argument(mismatch(value, "a boolean"));
      return value.get<bool>();
    case ArgType::Number:
      if (!value.is_number()) throw std::invalid_argument(mismatch(value, "f64"));
      return value.get<double>();
    case ArgType::OptionalNumber:
      if (value.is_null()) return std::monostate{};
      if (!value.is_number()) throw std::invalid_argument(mismatch(value, "f64"));
      return value.get<double>();
    case ArgType::StringList: {
      if (!value.is_array()) throw std::invalid_argument(mismatch(value, "a sequence"));
      std::vector<std::string> items;
      for (const auto& item : value) {
        // One wrong item refuses the whole list, and the text describes that item: ["a", 1] gives
        // "invalid type: integer `1`, expected a string". An empty list passes.
        if (!item.is_string()) throw std::invalid_argument(mismatch(item, "a string"));
        items.push_back(item.get<std::string>());
      }
      return items;
    }
    case ArgType::CutList: {
      if (!value.is_array()) throw std::invalid_argument(mismatch(value, "a sequence"));
      std::vector<BulkCutRange> cuts;
      for (const auto& item : value) cuts.push_back(decode_cut(item));
      return cuts;
    }
    case ArgType::OptionalObject:
      if (value.is_null()) return std::monostate{};
      if (!value.is_object()) throw std::invalid_argument(mismatch(value, "a map"));
      // The object is kept as it came; its members are left for the command to check, apart from
      // the NUL search that follows.
      return value;
    case ArgType::OptionalNumberList: {
      if (value.is_null()) return std::monostate{};
      if (!value.is_array()) throw std::invalid_argument(mismatch(value, "a sequence"));
      std::vector<double> numbers;
      for (const auto& item : value) {
        if (!item.is_number()) throw std::invalid_argument(mismatch(item, "f64"));
        numbers.push_back(item.get<double>());
      }
      return numbers;
    }
  }
  // Reached only by a value outside the enumerators, since each case above returns or throws;
  // decode_args turns it into a rejection like the others.
  throw std::invalid_argument("unknown argument type");
}

// These are the types whose key may be absent. They have to match the cases of decode_value that
// accept null, so a new optional type is added in both places.
bool optional_type(ArgType type) {
  return type == ArgType::OptionalString || type == ArgType::OptionalNumber || type == ArgType::OptionalObject ||
         type == ArgType::OptionalNumberList;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Any text in an object, its keys included, at any depth.
bool json_has_nul(const json& value) {
  if (value.is_string()) return has_nul(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& item : value)
      if (json_has_nul(item)) return true;
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      if (has_nul(key) || json_has_nul(item)) return true;
  }
  // Numbers, booleans and null hold no text.
  return false;
}

// No command takes a text with NUL in it: the system would cut a path or name short at that byte.
bool holds_nul(const ArgValue& value) {
  // One test for each alternative that can hold text; flags, numbers, cuts and number lists fall
  // through to false. A new alternative with text in it needs its own test here.
  if (const auto* text = std::get_if<std::string>(&value)) return has_nul(*text);
  if (const auto* texts = std::get_if<std::vector<std::string>>(&value))
    for (const auto& text : *texts)
      if (has_nul(text)) return true;
  if (const auto* object = std::get_if<json>(&value)) return json_has_nul(*object);
  return false;
}

}  // namespace

// Only an undeclared key throws, from find(). A declared key whose value is not a string answers
// nullopt, whether it was null, absent or of another type.
std::optional<std::string> Args::optional_string(std::string_view key) const {
  const auto& v = find(key);
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return std::nullopt;
}

std::optional<double> Args::optional_number(std::string_view key) const {
  const auto& v = find(key);
  if (std::holds_alternative<double>(v)) return std::get<double>(v);
  return std::nullopt;
}

std::optional<json> Args::optional_object(std::string_view key) const {
  const auto& v = find(key);
  if (std::holds_alternative<json>(v)) return std::get<json>(v);
  return std::nullopt;
}

// An empty list given by the caller comes back as an empty vector, not as nullopt.
std::optional<std::vector<double>> Args::optional_numbers(std::string_view key) const {
  const auto& v = find(key);
  if (std::holds_alternative<std::vector<double>>(v)) return std::get<std::vector<double>>(v);
  return std::nullopt;
}

// Unlike find(), this does not throw for an undeclared key. An optional argument left out still
// counts as present, through its monostate entry.
bool Args::has(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return true;
  return false;
}

const ArgValue& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  // An undeclared key is a mismatch between a command's code and its table row, not bad input, so
  // it is a logic_error and not a failure reply.
  throw std::logic_error("argument not declared: " + std::string(key));
}

Result<Args> decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const json& object) {
  Args args;
  for (const auto& spec : specs) {
    // Stays null when the key is absent or `object` is no JSON object at all; a key given as null
    // yields a pointer to a JSON null instead. Keys without a spec are never looked up and so are
    // ignored.
    const json* value = nullptr;
    if (object.is_object()) {
      auto it = object.find(std::string(spec.key));
      if (it != object.end()) value = &*it;
    }
    if (value == nullptr) {
      if (optional_type(spec.type)) {
        args.add(spec.key, std::monostate{});
        continue;
      }
      return fail(ErrorCode::InvalidArgument, "command {} missing required key {}", command, spec.key);
    }
    try {
      auto decoded = decode_value(spec.type, *value);
      // The check runs on the decoded value, so one call covers plain texts, list items and nested
      // objects.
      if (holds_nul(decoded))
        return fail(ErrorCode::InvalidArgument, "invalid args `{}` for command `{}`: the text holds a NUL character",
                    spec.key, command);
      // Args stores the key as a view, so the characters behind spec.key must outlive the returned
      // Args.
      args.add(spec.key, std::move(decoded));
    } catch (const std::invalid_argument& mismatch_text) {
      return fail(ErrorCode::InvalidArgument, "invalid args `{}` for command `{}`: {}", spec.key, command,
                  mismatch_text.what());
    }
  }
  return args;
}

}  // namespace plenatrix
