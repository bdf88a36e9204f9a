#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

namespace lumorra::protocol {

namespace {
std::string_view caseName(RemoteWireError::Kind kind) noexcept {
    return kind == RemoteWireError::Kind::invalidValue ? "invalidValue" : "messageTooLarge";
}
}  // namespace

std::string_view toWireText(RemoteWireError::Kind kind) noexcept {
    return kind == RemoteWireError::Kind::invalidValue ? "invalid_wire_value" : "wire_message_too_large";
}

RemoteWireError::RemoteWireError(Kind kind, const std::string& detail)
    : core::Error(detail.empty() ? core::Error(std::string(toWireText(kind)))
                                 : core::Error(std::string(toWireText(kind)), detail)),
      kind_(kind) {}

std::string RemoteWireError::description() const { return std::string(caseName(kind_)); }

}  // namespace lumorra::protocol
