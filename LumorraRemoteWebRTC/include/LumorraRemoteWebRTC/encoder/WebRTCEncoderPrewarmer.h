#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/encoder/EncoderWarmupResource.h"

#include <functional>
#include <memory>

namespace lumorra::webrtc {

// Driven by the runtime that waits for sessions: start() when it begins to wait, stop() when it stops.
class WebRTCEncoderPrewarming {
public:
    virtual ~WebRTCEncoderPrewarming() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Keeps the session's encoders warm between start() and stop(). Every preparation and release runs in
// order on one serial strand ("ai.lumorra.remote.encoder-warmup") of the blocking pool it is given, so a
// stop() after a start() always releases what that run built, even while its preparation still runs.
// start() and stop() return at once and may be called from any thread.
class WebRTCEncoderPrewarmer final : public WebRTCEncoderPrewarming {
public:
    static constexpr const char* queueLabel = "ai.lumorra.remote.encoder-warmup";

    using Prepare = std::function<std::unique_ptr<EncoderWarmupResource>()>;

    // Warms with NativeEncoderWarmupResource::prepareSessionCodecs().
    explicit WebRTCEncoderPrewarmer(core::asio::any_io_executor blockingPool);
    WebRTCEncoderPrewarmer(core::asio::any_io_executor blockingPool, Prepare prepare);
    // Queues the release of what is held then; a preparation still queued builds nothing.
    ~WebRTCEncoderPrewarmer() override;

    WebRTCEncoderPrewarmer(const WebRTCEncoderPrewarmer&) = delete;
    WebRTCEncoderPrewarmer& operator=(const WebRTCEncoderPrewarmer&) = delete;

    void start() override;
    void stop() override;
    bool running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::webrtc
