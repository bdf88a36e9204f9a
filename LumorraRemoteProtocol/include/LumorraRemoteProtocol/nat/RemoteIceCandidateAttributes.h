#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// Reads the attributes of an ICE candidate line.
struct RemoteIceCandidateAttributes {
    RemoteIceCandidateAttributes() = delete;

    // The token after the first "typ" token (exact), in lower case; nothing when there is none. Tokens
    // are separated by Unicode white space.
    static std::optional<std::string> type(std::string_view candidate);
};

}  // namespace lumorra::protocol
