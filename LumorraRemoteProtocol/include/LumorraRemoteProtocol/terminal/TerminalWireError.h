#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::protocol {

enum class TerminalWireFault {
    invalidFrame,     // framing, size, channel and payload rules
    invalidHeader,    // header not UTF-8, not an object, no schema or a schema mismatch, wrong direction
    duplicateKey,     // a JSON object with the same key twice
    nativeOnly,       // a native-only message on a path that is not native
    contextMismatch,  // raised by the terminal transports
    backpressure,     // raised by the terminal transports
    closed,           // raised by the terminal transports
};

// The error of the terminal codec: a case without payload, so description() is the case name alone;
// the detail only reaches what().
class TerminalWireError : public core::CaseError<TerminalWireError, TerminalWireFault> {
public:
    using Kind = TerminalWireFault;
    static constexpr std::string_view kTypeName = "TerminalWireError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit TerminalWireError(Kind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}

    std::string description() const override { return std::string(caseName(kind())); }
};

}  // namespace lumorra::protocol
