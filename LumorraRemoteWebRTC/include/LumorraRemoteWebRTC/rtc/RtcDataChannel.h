#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcTypes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

// What a data channel reports, always on the executor its peer connection was made with.
class RtcDataChannelObserver {
public:
    virtual ~RtcDataChannelObserver() = default;

    virtual void onStateChange(RtcDataChannelState state) = 0;
    // A message as it came in: binary, or text (UTF-8) with isBinary false.
    virtual void onMessage(std::vector<std::uint8_t> data, bool isBinary) = 0;
    virtual void onBufferedAmountLow() {}
    virtual void onError(const std::string& message) {}
};

class RtcDataChannel {
public:
    virtual ~RtcDataChannel() = default;

    virtual std::string label() const = 0;
    virtual bool ordered() const = 0;
    virtual int maxRetransmits() const = 0;  // -1: fully reliable
    // All the options the channel was made with (a channel the other side opened included).
    virtual RtcDataChannelInit options() const { return {ordered(), maxRetransmits()}; }
    virtual RtcDataChannelState readyState() const = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    virtual std::uint64_t bufferedAmountLowThreshold() const = 0;
    virtual void setBufferedAmountLowThreshold(std::uint64_t bytes) = 0;

    // The observer is held weakly. Set it for a channel the other side opened inside onDataChannel, so that
    // nothing that follows is missed.
    virtual void setObserver(std::weak_ptr<RtcDataChannelObserver> observer) = 0;

    // False when the framework refused the message (a channel that is not open, among others).
    virtual bool sendData(std::span<const std::uint8_t> data) = 0;
    virtual bool sendText(const std::string& text) = 0;
    virtual void close() = 0;
};

}  // namespace lumorra::webrtc::rtc
