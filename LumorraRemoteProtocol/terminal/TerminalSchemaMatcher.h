#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

namespace lumorra::protocol {

// The subset of JSON Schema that the terminal catalogue uses, as the codec reads it: objects are always
// closed ("additionalProperties" is never read), "number" is no type name, a "pattern" is an ICU
// expression whose first match must cover the whole string. Safe on any thread.
class TerminalSchemaMatcher {
public:
    TerminalSchemaMatcher() = delete;

    // False means "does not match"; nothing throws.
    static bool matches(const TerminalJSON& value, const TerminalJSON& schema) noexcept;
};

}  // namespace lumorra::protocol
