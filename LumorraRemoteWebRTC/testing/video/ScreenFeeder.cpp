/*
 * Pushes synthetic 1280x720 BGRA frames into source_ from a background thread, about 30 a second,
 * until stop() sets stopping_ and joins. Every tenth frame, the first included, carries a token.
 * Tokens go into one set before the push and into another when the callback hands them back, so a
 * test can compare the two while the thread runs.
 */
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"

#include "LumorraPlatform/media/PixelBuffer.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace lumorra::webrtc::testing {

void ScreenFeeder::start() {
    thread_ = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; !stopping_; ++i) {
            auto buffer = std::make_shared<platform::PixelBuffer>(
                platform::PixelBufferSpec{1280, 720, platform::PixelFormat::bgra});
            {
                platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
                // Each row gets one value from 20 to 219, and the pattern shifts by four rows a
                // frame: row 4 of frame 0 and row 0 of frame 1 both hold 24. Consecutive frames
                // therefore differ.
                for (int y = 0; y < 720; ++y)
                    std::memset(buffer->baseAddress(0) + y * buffer->bytesPerRow(0), (y + i * 4) % 200 + 20, 1280 * 4);
            }
            std::optional<std::uint32_t> token;
            if (i % 10 == 0) {
                token = tokenBase_ + i;
                // Recorded before the push, so a token cannot show up in encoded() while still
                // absent from pushed().
                std::scoped_lock hold(mutex_);
                pushed_.insert(*token);
            }
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            // The callback captures encoded_ rather than this, so running it does not touch the
            // feeder.
            source_.push(buffer, WebRTCVideoRotation::degrees0, ns, true, false, token, [encoded = encoded_](std::uint32_t t) {
                std::scoped_lock hold(encoded->mutex);
                encoded->tokens.insert(t);
            });
            // Advancing the schedule instead of the current time keeps one slow frame from
            // delaying all later ones.
            next += std::chrono::microseconds(33'333);
            std::this_thread::sleep_until(next);
        }
    });
}

void ScreenFeeder::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

std::set<std::uint32_t> ScreenFeeder::pushed() const {
    std::scoped_lock hold(mutex_);
    return pushed_;
}

std::set<std::uint32_t> ScreenFeeder::encoded() const {
    std::scoped_lock hold(encoded_->mutex);
    return encoded_->tokens;
}

}  // namespace lumorra::webrtc::testing
