#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"
#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The codec of terminal frames: stateless, every operation may run on any thread.
//
// A frame: 4 bytes rest length (total - 4), 4 bytes header length H (2..8192), H bytes of one JSON
// object, then the payload; integers big-endian; the whole frame counts against its channel's limit.
// `native` is true only on the direct link between a controller and the terminal host; what is
// exchanged with the terminal manager or through the method server is handled with `native` false.
class TerminalWireCodec {
public:
    // The two data channels and their largest frames.
    static constexpr std::string_view control = "terminal-control-v1";
    static constexpr std::string_view output = "terminal-output-v1";
    static constexpr std::size_t controlFrameLimit = 8192;
    static constexpr std::size_t outputFrameLimit = 16384;
    static constexpr std::size_t headerLimit = 8192;

    // The host's capabilities, in the order it announces them.
    static constexpr std::array<std::string_view, 4> capabilities{
        "terminal.pty.v1", "session.terminalOnly.v1", "terminal.snapshot.xterm.v1",
        "terminal.lockedAccess.osPassword.v1"};

    // The output channel for the snapshot and output types, the control channel for any other text.
    static std::string_view channel(std::string_view type) noexcept;

    // Validates, then frames the header (compact JSON) and payload. TerminalWireError invalidFrame for a
    // header text beyond 8192 bytes (checked first) or a frame beyond its channel's limit.
    static std::vector<std::uint8_t> encode(const TerminalFrame& frame, bool native);
    // The same for a frame whose header carries a secret (an admission ticket): the header's JSON tree and
    // text made on the way are overwritten with zeros before they are freed. The returned bytes are the
    // caller's to wipe.
    static std::vector<std::uint8_t> encodeSecret(const TerminalFrame& frame, bool native);
    // The frame that arrived on `channel`: framing, the header's strict JSON (whose errors pass on), the
    // rules of `validate`, and last that the type belongs on `channel`.
    static TerminalFrame decode(std::span<const std::uint8_t> bytes, std::string_view channel, bool native);
    // Native-only types, the message's schema, the purpose rule of the authentication requests, and the
    // payload rules, in that order.
    static void validate(const TerminalFrame& frame, bool native);
    // "hello" and "error" go either way; the controller's types only from the controller, every other
    // type only from the host. TerminalWireError invalidHeader otherwise.
    static void assertDirection(const TerminalFrame& frame, bool senderIsController);

    // The one JSON value of the bytes, refusing what an ordinary parser would take with loss. The first
    // problem wins, in this order: bytes that are not UTF-8 (TerminalWireError invalidHeader); text that
    // is not one JSON value (the parser's core::StrictJsonError); an object anywhere that repeats a key,
    // keys compared after unescaping and under canonical equivalence (TerminalWireError duplicateKey).
    static TerminalJSON strictJSON(std::span<const std::uint8_t> bytes);
    static TerminalJSON strictJSON(std::string_view text);
};

}  // namespace lumorra::protocol
