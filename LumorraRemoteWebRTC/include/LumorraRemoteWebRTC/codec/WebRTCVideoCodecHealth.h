#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"

#include <mutex>
#include <optional>

namespace lumorra::webrtc {

// The first H.265 encoder and decoder failures of this process. A field is set once and never
// overwritten or cleared; once one is set, the codec support answers keep H.265 off.
class WebRTCVideoCodecHealth {
public:
    using Reason = protocol::RemoteVideoCodecFallbackReason;

    // The process-wide record, created on first use; replaceable for tests.
    static WebRTCVideoCodecHealth& shared();
    // Makes `health` what shared() answers (nullptr: the process's own record again); the caller keeps
    // it alive while it is installed.
    static void setShared(WebRTCVideoCodecHealth* health);

    std::optional<Reason> encoder() const;
    std::optional<Reason> decoder() const;

    // Set only while the field is empty; true when this call set it.
    bool recordEncoder(Reason reason);
    bool recordDecoder(Reason reason);

private:
    mutable std::mutex lock_;
    std::optional<Reason> encoder_;
    std::optional<Reason> decoder_;
};

}  // namespace lumorra::webrtc
