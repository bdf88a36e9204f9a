/*
 * Supplies both ends of a video test: a thread that pushes generated frames into a source, and a
 * renderer that counts what arrives at the far side. Size, format, counters and the stop flag are
 * atomics, because the test reads or changes them while other threads run.
 */
#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace lumorra::webrtc::rtc::testing {

// Pushes BGRA frames at 30 per second (the producer's own pace; nothing waits for time to pass) at the size
// last set, until stopped.
class FrameFeeder {
public:
    explicit FrameFeeder(RtcVideoSource& source, int width, int height) : source_(source), width_(width), height_(height) {}
    ~FrameFeeder() { stop(); }

    void start() {
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            std::uint64_t i = 0;
            while (!stopping_) {
                // Taken once per round, so the buffer and the frame built from it agree even if
                // resize() runs in between.
                const int w = width_, h = height_;
                const RtcPixelFormat format = format_;
                auto pixels = std::make_shared<std::vector<std::uint8_t>>(RtcVideoFrame::packedSize(format, w, h));
                // The offset moves by 8 with each frame, so neighbouring frames differ; the
                // pattern repeats after 32 frames (32 * 8 = 256).
                for (std::size_t p = 0; p < pixels->size(); ++p)
                    (*pixels)[p] = static_cast<std::uint8_t>(p % 251 + i * 8);
                // Counts only the frames the source accepted.
                if (source_.pushFrame(RtcVideoFrame::packed(format, w, h, pixels))) ++pushed_;
                ++i;
                // Steps from the planned time, not from now, so a late round does not shift the
                // later ones.
                next += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        // The flag must be set before the join, or the loop would not end. The thread may first
        // finish its current sleep. The joinable check lets the destructor follow an explicit
        // stop().
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void resize(int width, int height, RtcPixelFormat format = RtcPixelFormat::bgra) {
        width_ = width;
        height_ = height;
        format_ = format;
    }
    std::uint64_t pushed() const { return pushed_; }

private:
    RtcVideoSource& source_;
    std::atomic<int> width_, height_;
    std::atomic<RtcPixelFormat> format_{RtcPixelFormat::bgra};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> pushed_{0};
    std::thread thread_;
};

// Counts the pictures a remote track delivers and keeps the longest wait between two of them (a measure,
// for reports only).
struct FrameCounter final : RtcVideoRenderer {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<int> width{0}, height{0};
    std::atomic<std::int64_t> lastUs{0}, longestGapUs{0};
    void onFrame(const RtcDecodedVideoFrame& frame) override {
        width = frame.width;
        height = frame.height;
        ++frames;
        const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        // Zero means no earlier frame, so the first one gives no gap. Arrivals at 1,000,000,
        // 1,033,000 and 1,100,000 leave a longest gap of 67,000.
        const std::int64_t last = lastUs.exchange(now);
        if (last != 0 && now - last > longestGapUs) longestGapUs = now - last;
    }
};

}  // namespace lumorra::webrtc::rtc::testing
