#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputReceipt.h"
#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// The host's cursor as the controller draws it. Building, decoding, `withKind` and `acknowledging`
// turn an empty kind into "arrow"; nothing but `validate` checks the values.
struct RemoteCursorState {
    std::uint64_t sequence = 0;  // increasing on the host; 0 is invalid
    std::string displayId;
    double normalizedX = 0;  // 0 at the left edge, 1 at the right
    double normalizedY = 0;  // 0 at the top, 1 at the bottom
    double logicalWidth = 0;  // scales normalised distances; the host gives the display's pixel size
    double logicalHeight = 0;
    bool isVisible = false;
    std::string kind = "arrow";  // a RemoteCursorKind text or any other text
    std::optional<RemoteInputReceipt> inputReceipt;  // of the controller input this state answers

    RemoteCursorState() = default;
    RemoteCursorState(std::uint64_t sequence, std::string displayId, double normalizedX, double normalizedY,
                      double logicalWidth, double logicalHeight, bool isVisible, std::string kind,
                      std::optional<RemoteInputReceipt> inputReceipt = std::nullopt);

    RemoteCursorState withKind(std::string kind) const;
    RemoteCursorState acknowledging(const RemoteInputReceipt& receipt) const;

    // (normalizedX * width, normalizedY * height), unchecked.
    RemotePoint remotePoint(RemoteSize remotePixels) const noexcept;

    // RemoteWireError invalid_wire_value, first failure wins: sequence 0, a receipt with sequence 0,
    // a display id not 1 to 64 bytes, a coordinate outside 0...1, a logical side not in (0, 16384].
    void validate() const;

    // "kind" is always written, "inputReceipt" only when present; reading takes a missing or null
    // "kind" as "arrow".
    nlohmann::json toJson() const;
    static RemoteCursorState fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteCursorState&) const = default;
};

}  // namespace lumorra::protocol
