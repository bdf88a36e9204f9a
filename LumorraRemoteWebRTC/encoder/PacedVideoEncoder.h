#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace lumorra::webrtc {

// A video encoder on a thread of its own, paced by its output: a one-frame slot holds the frame waiting (a
// newer one replaces it, counted as dropped), and the next is handed over once the encoder's output for the
// one before has come, or kOutputPatience passed. It starts the encoder at a frame's size (again when the
// size changes), waiting after a failed start, doubling from kStartBackoff up to kMaxStartBackoff.
class PacedVideoEncoder {
public:
    struct Handlers {
        // On the encoder's own output thread: an access unit; answers whether it was sent on.
        std::function<bool(const EncodedImage&)> output;
        // On the encoder thread: a frame handed to the encoder (capture time in ns).
        std::function<void(std::uint64_t ptsNs, int width, int height)> input;
        // On the encoder thread: the frame last handed over will never come out.
        std::function<void()> abandoned;
        // On the encoder thread: the encoder started at this size.
        std::function<void(int width, int height)> started;
        // On the encoder thread: a failed start or encode, once until one succeeds.
        std::function<void(int status, bool starting)> failed;
    };

    static constexpr core::Duration kStartBackoff = std::chrono::milliseconds(250);
    static constexpr core::Duration kMaxStartBackoff = std::chrono::seconds(8);
    // How long it waits for a frame's output before it counts the frame as lost.
    static constexpr core::Duration kOutputPatience = std::chrono::milliseconds(500);

    // `clock` (null: the default clock) times the patience and the back-off.
    PacedVideoEncoder(std::unique_ptr<VideoEncoder> encoder, core::Clock* clock, Handlers handlers);
    ~PacedVideoEncoder();

    PacedVideoEncoder(const PacedVideoEncoder&) = delete;
    PacedVideoEncoder& operator=(const PacedVideoEncoder&) = delete;

    // Leaves the frame in the slot without waiting; false once stopped.
    bool offer(const VideoFrame& frame);
    // Joins the thread, then releases the encoder (which ends its output thread).
    void stop();
    void setTargetKbps(std::int64_t kbps) { targetKbps_ = kbps; }
    void requestKeyFrame() { keyRequested_ = true; }
    // Frames replaced while waiting, skipped while a failed start backs off, or refused by the encoder.
    std::uint64_t framesDropped() const { return framesDropped_; }

private:
    void run();
    void encodeOne(const VideoFrame& frame);
    bool start(int width, int height, std::int64_t kbps);
    void reportFailure(int status, bool starting);
    void outputDone();
    core::Clock& clock() const { return clock_ ? *clock_ : core::defaultClock(); }

    const std::unique_ptr<VideoEncoder> encoder_;
    core::Clock* const clock_;
    const Handlers handlers_;
    std::atomic<std::uint64_t> framesDropped_{0};
    std::atomic<std::int64_t> targetKbps_{0};
    std::atomic<bool> keyRequested_{false};

    std::mutex slotMutex_;
    std::condition_variable slotChanged_;
    std::optional<VideoFrame> slot_;  // guarded by slotMutex_
    bool stopping_ = false;           // guarded by slotMutex_
    bool stopped_ = false;            // guarded by slotMutex_
    bool awaitingOutput_ = false;     // guarded by slotMutex_
    core::UptimePoint outputDeadline_{};
    // The encoder thread only.
    int startFailures_ = 0;
    core::UptimePoint nextStart_{};
    bool failureReported_ = false;
    int startedWidth_ = 0;
    int startedHeight_ = 0;
    std::int64_t startedKbps_ = 0;
    std::thread thread_;  // last: it reads the members above
};

}  // namespace lumorra::webrtc
