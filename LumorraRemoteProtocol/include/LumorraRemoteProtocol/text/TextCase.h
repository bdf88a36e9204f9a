#pragma once

#include <string>
#include <string_view>

namespace lumorra::protocol::detail {

// Full Unicode lower case (locale-independent), as the protocol's text comparisons expect; ASCII text
// takes a fast path with the same result.
std::string lowercased(std::string_view text);

// Whether `text` begins with `prefix` once lower-cased; `prefix` must be lower-case ASCII.
bool lowercasedStartsWith(std::string_view text, std::string_view prefix);

}  // namespace lumorra::protocol::detail
