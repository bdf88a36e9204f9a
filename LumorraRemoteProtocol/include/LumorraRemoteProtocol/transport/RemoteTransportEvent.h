#pragma once

#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteIceGatheringSummary.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/quality/RemoteDecodedFrame.h"
#include "LumorraRemoteProtocol/text/RemoteRawText.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionStatistics.h"
#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// What a transport reports to the session that owns it: the generation of the connect that produced
// it, a kind, and the payload slots that kind names (every other slot absent). Never serialised.
class RemoteTransportEvent {
public:
    // Any text is a kind; the named ones are those a transport produces.
    struct Kind : RemoteRawText<Kind> {
        using RemoteRawText::RemoteRawText;

        static Kind connected() { return Kind("connected"); }  // `path` when known
        static Kind disconnected() { return Kind("disconnected"); }
        static Kind reconnected() { return Kind("reconnected"); }
        static Kind recoveryRequired() { return Kind("recoveryRequired"); }  // `errorCode`
        static Kind connectivityInterrupted() { return Kind("connectivityInterrupted"); }
        static Kind connectivityRestored() { return Kind("connectivityRestored"); }
        static Kind videoStalled() { return Kind("videoStalled"); }
        static Kind firstFrame() { return Kind("firstFrame"); }  // reserved: nothing produces or handles it
        static Kind pathChanged() { return Kind("pathChanged"); }  // `path`
        static Kind localDescription() { return Kind("localDescription"); }  // `description`
        static Kind localCandidate() { return Kind("localCandidate"); }  // `candidate`
        static Kind decodedFrame() { return Kind("decodedFrame"); }  // `frame`
        static Kind controlReady() { return Kind("controlReady"); }  // `inputEpoch`
        static Kind input() { return Kind("input"); }  // `input`
        static Kind hostMessage() { return Kind("hostMessage"); }  // `hostMessage`
        static Kind wallpaperFrame() { return Kind("wallpaperFrame"); }  // `wallpaperFrame`
        static Kind wallpaperOpened() { return Kind("wallpaperOpened"); }
        static Kind clipboard() { return Kind("clipboard"); }  // `clipboardData`
        static Kind metrics() { return Kind("metrics"); }  // `metrics`
        static Kind connectionStatistics() { return Kind("connectionStatistics"); }  // `connectionStatistics`
        static Kind error() { return Kind("error"); }  // `errorCode`
        static Kind closed() { return Kind("closed"); }
        static Kind fileChannelOpened() { return Kind("fileChannelOpened"); }
        static Kind fileChannelClosed() { return Kind("fileChannelClosed"); }
        static Kind fileFrame() { return Kind("fileFrame"); }  // `fileFrame`
        static Kind iceGatheringSummary() { return Kind("iceGatheringSummary"); }  // `iceGathering`
    };
    using Bytes = std::vector<std::uint8_t>;

    // Note the order: `connectionStatistics` comes after `fileFrame` here, unlike the fields.
    RemoteTransportEvent(RemoteConnectionGeneration generation, Kind kind,
                         std::optional<RemoteTransportPath> path = std::nullopt,
                         std::optional<RemoteSessionDescription> description = std::nullopt,
                         std::optional<RemoteICECandidate> candidate = std::nullopt,
                         std::optional<RemoteDecodedFrame> frame = std::nullopt,
                         std::optional<RemoteInputEvent> input = std::nullopt,
                         std::optional<std::uint64_t> inputEpoch = std::nullopt,
                         std::optional<RemoteHostMessage> hostMessage = std::nullopt,
                         std::optional<RemoteNetworkSnapshot> metrics = std::nullopt,
                         std::optional<std::string> errorCode = std::nullopt,
                         std::optional<Bytes> wallpaperFrame = std::nullopt,
                         std::optional<Bytes> clipboardData = std::nullopt,
                         std::optional<Bytes> fileFrame = std::nullopt,
                         std::optional<RemoteConnectionStatistics> connectionStatistics = std::nullopt,
                         std::optional<RemoteIceGatheringSummary> iceGathering = std::nullopt);

    const RemoteConnectionGeneration& generation() const noexcept { return generation_; }
    const Kind& kind() const noexcept { return kind_; }
    const std::optional<RemoteTransportPath>& path() const noexcept { return path_; }
    const std::optional<RemoteSessionDescription>& description() const noexcept { return description_; }
    const std::optional<RemoteICECandidate>& candidate() const noexcept { return candidate_; }
    const std::optional<RemoteDecodedFrame>& frame() const noexcept { return frame_; }
    const std::optional<RemoteInputEvent>& input() const noexcept { return input_; }
    const std::optional<std::uint64_t>& inputEpoch() const noexcept { return inputEpoch_; }
    const std::optional<RemoteHostMessage>& hostMessage() const noexcept { return hostMessage_; }
    const std::optional<RemoteNetworkSnapshot>& metrics() const noexcept { return metrics_; }
    const std::optional<RemoteConnectionStatistics>& connectionStatistics() const noexcept {
        return connectionStatistics_;
    }
    const std::optional<std::string>& errorCode() const noexcept { return errorCode_; }
    const std::optional<Bytes>& wallpaperFrame() const noexcept { return wallpaperFrame_; }
    const std::optional<Bytes>& clipboardData() const noexcept { return clipboardData_; }
    const std::optional<Bytes>& fileFrame() const noexcept { return fileFrame_; }
    const std::optional<RemoteIceGatheringSummary>& iceGathering() const noexcept { return iceGathering_; }

    bool operator==(const RemoteTransportEvent&) const = default;

private:
    RemoteConnectionGeneration generation_;
    Kind kind_;
    std::optional<RemoteTransportPath> path_;
    std::optional<RemoteSessionDescription> description_;
    std::optional<RemoteICECandidate> candidate_;
    std::optional<RemoteDecodedFrame> frame_;
    std::optional<RemoteInputEvent> input_;
    std::optional<std::uint64_t> inputEpoch_;
    std::optional<RemoteHostMessage> hostMessage_;
    std::optional<RemoteNetworkSnapshot> metrics_;
    std::optional<RemoteConnectionStatistics> connectionStatistics_;
    std::optional<std::string> errorCode_;
    std::optional<Bytes> wallpaperFrame_;
    std::optional<Bytes> clipboardData_;
    std::optional<Bytes> fileFrame_;
    std::optional<RemoteIceGatheringSummary> iceGathering_;
};

// What a transport implementation takes when it is built, to report its events. The producer calls
// it on its own executor; the receiver moves the event onto its own.
using RemoteTransportEventHandler = std::function<void(RemoteTransportEvent)>;

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteTransportEvent::Kind> : lumorra::protocol::RemoteTransportEvent::Kind::Hash {};
