#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::protocol {

// The error of every wire codec. It carries only its code; a detail, when given, reaches what() for
// logs and plays no part in equality.
class RemoteWireError : public core::Error {
public:
    enum class Kind {
        invalidValue,     // "invalid_wire_value": a value breaks a validation rule of its codec
        messageTooLarge,  // "wire_message_too_large": a byte limit of the codec is exceeded
    };

    explicit RemoteWireError(Kind kind, const std::string& detail = {});

    static RemoteWireError invalidValue(const std::string& detail = {}) { return RemoteWireError(Kind::invalidValue, detail); }
    static RemoteWireError messageTooLarge(const std::string& detail = {}) {
        return RemoteWireError(Kind::messageTooLarge, detail);
    }

    Kind kind() const noexcept { return kind_; }
    std::string typeName() const override { return "RemoteWireError"; }
    std::string description() const override;

    friend bool operator==(const RemoteWireError& a, const RemoteWireError& b) noexcept { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

std::string_view toWireText(RemoteWireError::Kind kind) noexcept;

}  // namespace lumorra::protocol
