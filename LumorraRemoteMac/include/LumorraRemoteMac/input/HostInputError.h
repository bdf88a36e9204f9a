#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::host {

// The error of input injection. Equal when the codes are equal.
class HostInputError : public core::Error {
public:
    explicit HostInputError(std::string code);

    // "remote_host_input_invalid_event": an input that cannot become posted events (malformed or
    // unsupported, a point the display cannot map, an event the platform refuses to create, text that
    // is not UTF-8).
    static HostInputError invalidEvent();

    std::string typeName() const override { return "HostInputError"; }
    // "invalidEvent" for its code, else the code.
    std::string description() const override;

    friend bool operator==(const HostInputError& a, const HostInputError& b) noexcept { return a.code() == b.code(); }
};

}  // namespace lumorra::host
