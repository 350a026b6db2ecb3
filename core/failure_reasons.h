// Why a tool failed, in a word the page can explain: the rows of core/failure_explanations.json matched
// against a failure's text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// The code of the first row whose pattern is found in `text`, or nothing when none matches.
std::optional<std::string> failure_reason(std::string_view text);

// The last line of `text` that says something: not blank, not a progress line.
std::string last_meaningful_line(std::string_view text);

// A failure as job events and batch reports carry it: {"code", "message", "line"} (line: the message's last
// meaningful line) and, when a catalogue entry gives the message, {"key", "args"}.
nlohmann::json failure_json(const Failure& failure);

}  // namespace plenatrix
