#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticValue.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace lumorra::webrtc {

// A journal entry as it may leave the machine (RemoteDiagnosticExport makes them): its exportable
// fields only, under an identifier derived from its content. The connection generation is not part of
// it.
struct RemoteDiagnosticEvent {
    std::string id;  // 64 lower-case hexadecimal digits
    double timestamp = 0;
    double uptime = 0;
    std::string peer;
    std::string kind;
    std::map<std::string, RemoteDiagnosticValue> fields;

    // Keys named as the fields; reading requires every one of them.
    nlohmann::json toJson() const;
    static RemoteDiagnosticEvent fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteDiagnosticEvent&) const = default;
};

}  // namespace lumorra::webrtc
