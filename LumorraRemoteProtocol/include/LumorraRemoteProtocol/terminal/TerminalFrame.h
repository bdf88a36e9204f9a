#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// One terminal message: its JSON header and the raw bytes after it (input, output, snapshot bytes or a
// password; empty for most types).
struct TerminalFrame {
    TerminalJSON::Object header;
    std::vector<std::uint8_t> payload;

    // The header's "type" when it is a string.
    std::optional<std::string> type() const;

    friend bool operator==(const TerminalFrame&, const TerminalFrame&) = default;
};

}  // namespace lumorra::protocol
