// Why a tool failed, in a word the page can explain: the rows of core/failure_explanations.json matched
// against a failure's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plenatrix {

// The code of the first row whose pattern is found in `text`, or nothing when none matches.
std::optional<std::string> failure_reason(std::string_view text);

// The last line of `text` that says something: not blank, not a progress line.
std::string last_meaningful_line(std::string_view text);

}  // namespace plenatrix
