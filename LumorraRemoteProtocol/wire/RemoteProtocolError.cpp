#include "LumorraRemoteProtocol/wire/RemoteProtocolError.h"

namespace lumorra::protocol {

namespace {
constexpr const char* kUnsupportedMajor = "unsupported_protocol_major";

core::Error baseError(const std::string& code, const std::optional<std::int64_t>& detail) {
    return detail ? core::Error(code, std::to_string(*detail)) : core::Error(code);
}
}  // namespace

RemoteProtocolError::RemoteProtocolError(std::string code, std::optional<std::int64_t> integerDetail)
    : core::Error(baseError(code, integerDetail)), integerDetail_(integerDetail) {}

RemoteProtocolError RemoteProtocolError::unsupportedMajor(std::int64_t major) {
    return RemoteProtocolError(kUnsupportedMajor, major);
}

std::string RemoteProtocolError::description() const {
    std::string text = code() == kUnsupportedMajor ? "unsupportedMajor" : code();
    if (integerDetail_) text += "(" + std::to_string(*integerDetail_) + ")";
    return text;
}

}  // namespace lumorra::protocol
