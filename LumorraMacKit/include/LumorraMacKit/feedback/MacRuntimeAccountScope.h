#pragma once

#include <string>
#include <string_view>

namespace lumorra::mackit {

// The account's scope on this Mac: what binds stored data to one signed-in account without naming it.
struct MacRuntimeAccountScope {
    // The lower-case hexadecimal SHA-256 (64 characters) of the identifier's UTF-8 bytes.
    static std::string hash(std::string_view accountIdentifier);
};

}  // namespace lumorra::mackit
