#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The numbers of a version text: the first piece before a "-" (empty pieces passed over), split at
// ".", each piece that is a decimal integer (one optional sign) kept and every other one skipped.
std::vector<std::int64_t> versionNumbers(std::string_view text);

}  // namespace lumorra::mackit
