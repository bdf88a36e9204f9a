#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"

#include <utility>

namespace lumorra::protocol {

RemoteTransportEvent::RemoteTransportEvent(
    RemoteConnectionGeneration generation, Kind kind, std::optional<RemoteTransportPath> path,
    std::optional<RemoteSessionDescription> description, std::optional<RemoteICECandidate> candidate,
    std::optional<RemoteDecodedFrame> frame, std::optional<RemoteInputEvent> input,
    std::optional<std::uint64_t> inputEpoch, std::optional<RemoteHostMessage> hostMessage,
    std::optional<RemoteNetworkSnapshot> metrics, std::optional<std::string> errorCode,
    std::optional<Bytes> wallpaperFrame, std::optional<Bytes> clipboardData, std::optional<Bytes> fileFrame,
    std::optional<RemoteConnectionStatistics> connectionStatistics,
    std::optional<RemoteIceGatheringSummary> iceGathering)
    : generation_(std::move(generation)),
      kind_(std::move(kind)),
      path_(std::move(path)),
      description_(std::move(description)),
      candidate_(std::move(candidate)),
      frame_(frame),
      input_(std::move(input)),
      inputEpoch_(inputEpoch),
      hostMessage_(std::move(hostMessage)),
      metrics_(metrics),
      connectionStatistics_(connectionStatistics),
      errorCode_(std::move(errorCode)),
      wallpaperFrame_(std::move(wallpaperFrame)),
      clipboardData_(std::move(clipboardData)),
      fileFrame_(std::move(fileFrame)),
      iceGathering_(iceGathering) {}

}  // namespace lumorra::protocol
