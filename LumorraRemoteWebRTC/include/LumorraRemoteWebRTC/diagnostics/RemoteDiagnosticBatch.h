#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticEvent.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticUploaderRole.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumorra::webrtc {

// The events of one session as one upload: 1 to 32 of them, in journal order, with who sends them and
// the application version ("<short version>(<build>)", at most 64 characters) the uploader fills in.
struct RemoteDiagnosticBatch {
    static constexpr std::string_view kPlatform = "macos";

    RemoteDiagnosticUploaderRole role = RemoteDiagnosticUploaderRole::host;
    std::string platform{kPlatform};
    std::string version;
    std::vector<RemoteDiagnosticEvent> events;

    // Keys "role", "platform", "version", "events"; reading requires every one of them.
    nlohmann::json toJson() const;
    static RemoteDiagnosticBatch fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteDiagnosticBatch&) const = default;
};

}  // namespace lumorra::webrtc
