#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace lumorra::protocol {

// The codec of terminal frames: stateless, every operation may run on any thread.
class TerminalWireCodec {
public:
    // The one JSON value of the bytes, refusing what an ordinary parser would take with loss. The first
    // problem wins, in this order: bytes that are not UTF-8 (TerminalWireError invalidHeader); text that
    // is not one JSON value (the parser's core::StrictJsonError); an object anywhere that repeats a key,
    // keys compared after unescaping and under canonical equivalence (TerminalWireError duplicateKey).
    static TerminalJSON strictJSON(std::span<const std::uint8_t> bytes);
    static TerminalJSON strictJSON(std::string_view text);
};

}  // namespace lumorra::protocol
