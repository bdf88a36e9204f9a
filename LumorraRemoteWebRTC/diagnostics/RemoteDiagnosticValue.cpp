/*
 * Holds a number or a string and writes it as a bare JSON value without a type tag, so reading
 * chooses by the JSON type alone.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticValue.h"

namespace lumorra::webrtc {

nlohmann::json RemoteDiagnosticValue::toJson() const {
    return std::visit([](const auto& payload) { return nlohmann::json(payload); }, value);
}

RemoteDiagnosticValue RemoteDiagnosticValue::fromJson(const core::JsonReader& reader) {
    // Integers count as numbers too; booleans and null reach the throw.
    if (reader.value().is_number()) return number(reader.read<double>());
    if (reader.value().is_string()) return text(reader.read<std::string>());
    throw core::JsonReadError(core::JsonReadFault::typeMismatch, reader.codingPath(),
                              "expected a number or a string");
}

}  // namespace lumorra::webrtc
