#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

// How a factory gathers local candidates.
struct RtcPeerConnectionFactoryOptions {
    // Leaves tunnel, WireGuard and point-to-point interfaces out of the addresses ICE gathers on.
    bool ignoreVpnAdapters = false;
    // The exact addresses to gather on (tests: 127.0.0.1); none means the interfaces' own.
    std::optional<std::vector<std::string>> localAddresses;
    // ICE over TCP, as the configuration's TCP candidate policy asks by default.
    bool iceTcp = true;

    bool operator==(const RtcPeerConnectionFactoryOptions&) const = default;
};

class RtcPeerConnectionFactory {
public:
    virtual ~RtcPeerConnectionFactory() = default;

    // A connection made from `WebRTCIceConfiguration::make`'s value. Observer calls and completions run on
    // `executor` (give a strand when the context has several threads); the observer is held weakly. Null when
    // the framework could not build it.
    virtual std::shared_ptr<RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                                      std::weak_ptr<RtcPeerConnectionObserver> observer,
                                                      core::asio::any_io_executor executor) = 0;
};

}  // namespace lumorra::webrtc::rtc
