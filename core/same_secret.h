// Comparing a secret a client sent (token, session cookie) with the host's own in constant time.
#pragma once

#include <string_view>

namespace plenatrix {

// True when both texts are equal; for equal lengths the time taken does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace plenatrix
