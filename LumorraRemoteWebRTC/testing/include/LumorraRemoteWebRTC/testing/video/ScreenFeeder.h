#pragma once

#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace lumorra::webrtc::testing {

// Pushes changing 1280x720 BGRA pictures at the producer's own pace of 30 per second (a live pipeline's
// frame rate, not a time-out: nothing waits for a duration to pass), every tenth marked from `tokenBase`.
class ScreenFeeder {
public:
    explicit ScreenFeeder(WebRTCVideoSource& source, std::uint32_t tokenBase = 0x5EED0000u)
        : source_(source), tokenBase_(tokenBase) {}
    ~ScreenFeeder() { stop(); }
    ScreenFeeder(const ScreenFeeder&) = delete;
    ScreenFeeder& operator=(const ScreenFeeder&) = delete;

    // Once; stop() joins the pushing thread.
    void start();
    void stop();
    // Marker tokens pushed, and those the encoder reported encoded.
    std::set<std::uint32_t> pushed() const;
    std::set<std::uint32_t> encoded() const;

private:
    WebRTCVideoSource& source_;
    const std::uint32_t tokenBase_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::set<std::uint32_t> pushed_;
    // The encoder reports a token whenever it gets to the frame, which may be after the feeder is gone.
    struct Encoded {
        std::mutex mutex;
        std::set<std::uint32_t> tokens;
    };
    std::shared_ptr<Encoded> encoded_ = std::make_shared<Encoded>();
    std::thread thread_;
};

}  // namespace lumorra::webrtc::testing
