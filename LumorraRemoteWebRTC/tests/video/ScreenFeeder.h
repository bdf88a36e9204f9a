#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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

    void start() {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (std::uint32_t i = 0; !stopping_; ++i) {
                auto buffer = std::make_shared<platform::PixelBuffer>(
                    platform::PixelBufferSpec{1280, 720, platform::PixelFormat::bgra});
                {
                    platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
                    for (int y = 0; y < 720; ++y)
                        std::memset(buffer->baseAddress(0) + y * buffer->bytesPerRow(0), (y + i * 4) % 200 + 20,
                                    1280 * 4);
                }
                std::optional<std::uint32_t> token;
                if (i % 10 == 0) {
                    token = tokenBase_ + i;
                    std::scoped_lock hold(mutex_);
                    pushed_.insert(*token);
                }
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
                source_.push(buffer, WebRTCVideoRotation::degrees0, ns, true, false, token, [this](std::uint32_t t) {
                    std::scoped_lock hold(mutex_);
                    encoded_.insert(t);
                });
                next += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::set<std::uint32_t> pushed() const {
        std::scoped_lock hold(mutex_);
        return pushed_;
    }
    std::set<std::uint32_t> encoded() const {
        std::scoped_lock hold(mutex_);
        return encoded_;
    }

private:
    WebRTCVideoSource& source_;
    const std::uint32_t tokenBase_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::set<std::uint32_t> pushed_;
    std::set<std::uint32_t> encoded_;
    std::thread thread_;
};

}  // namespace lumorra::webrtc::testing
