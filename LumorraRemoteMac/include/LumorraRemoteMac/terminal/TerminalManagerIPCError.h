#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::host {

enum class TerminalManagerIPCFault {
    unavailable,       // not connected, connection lost, bad connect arguments, or closed while waiting
    unsafeEndpoint,    // the path, its folder or the peer failed the ownership checks, or connecting failed
    malformed,         // a length outside the limits, a request that would carry a password, a message over 1 MiB
    timeout,           // no answer to a request within 6 s
    rejected,          // the manager answered `"ok": false`
    requestQueueFull,  // 128 requests already wait for answers
    writeFailed,       // the socket did not take the whole frame
};

// The error of the terminal manager's client. Its text is the case name: description() is the case name
// alone, the detail only reaches what().
class TerminalManagerIPCError : public core::CaseError<TerminalManagerIPCError, TerminalManagerIPCFault> {
public:
    using Kind = TerminalManagerIPCFault;
    static constexpr std::string_view kTypeName = "TerminalManagerIPCError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit TerminalManagerIPCError(Kind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}

    std::string description() const override { return std::string(caseName(kind())); }
    bool operator==(const TerminalManagerIPCError& other) const noexcept { return kind() == other.kind(); }
};

}  // namespace lumorra::host
