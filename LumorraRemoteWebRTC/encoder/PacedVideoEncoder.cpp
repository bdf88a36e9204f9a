/*
 * Up to three threads meet here: callers of offer leave a frame in the slot, the class's own
 * thread in run moves it out and encodes it, and the encoder's output callback frees the line
 * through outputDone. slotMutex_ and slotChanged_ tie them together, while the target bitrate,
 * key-frame request and drop count are atomics used without needing the lock. encodeOne starts or
 * restarts the encoder as the frame size demands, and its failure paths call outputDone
 * themselves, so run does not sit out the patience.
 */
#include "encoder/PacedVideoEncoder.h"

#include <algorithm>

namespace lumorra::webrtc {

PacedVideoEncoder::PacedVideoEncoder(std::unique_ptr<VideoEncoder> encoder, core::Clock* clock, Handlers handlers)
    : encoder_(std::move(encoder)), clock_(clock), handlers_(std::move(handlers)) {
    encoder_->setCallback([this](const EncodedImage& image) {
        bool sent = false;
        // A throw counts as not sent and stays out of the encoder. outputDone runs after the
        // handler either way, so a slow handler holds back the next frame too.
        try {
            sent = handlers_.output && handlers_.output(image);
        } catch (...) {
            sent = false;
        }
        outputDone();
        return sent;
    });
    // Started last, when the callback and the members are in place.
    thread_ = std::thread([this] { run(); });
}

PacedVideoEncoder::~PacedVideoEncoder() { stop(); }

void PacedVideoEncoder::stop() {
    {
        std::scoped_lock lock(slotMutex_);
        if (stopped_) return;
        stopped_ = true;
        stopping_ = true;
        slot_.reset();
    }
    slotChanged_.notify_all();
    // Joined before the release, so this thread cannot be inside encode or startEncode when the
    // encoder is released.
    if (thread_.joinable()) thread_.join();
    // Ends the encoder's own output thread, the only caller of the output handler.
    encoder_->release();
}

bool PacedVideoEncoder::offer(const VideoFrame& frame) {
    // Holds the replaced frame past the lock, so its buffer is let go with slotMutex_ free.
    std::optional<VideoFrame> replaced;
    {
        std::scoped_lock lock(slotMutex_);
        if (stopping_) return false;
        if (slot_) {
            ++framesDropped_;
            replaced = std::move(slot_);
        }
        slot_ = frame;
    }
    slotChanged_.notify_all();
    return true;
}

void PacedVideoEncoder::run() {
    for (;;) {
        VideoFrame frame;
        {
            std::unique_lock lock(slotMutex_);
            for (;;) {
                if (stopping_) return;
                if (awaitingOutput_) {
                    // An encoder that swallows a frame without a word would otherwise hold the line for good.
                    const auto left = outputDeadline_ - clock().uptime();
                    if (left <= core::Duration::zero()) {
                        awaitingOutput_ = false;
                        if (handlers_.abandoned) handlers_.abandoned();
                        continue;
                    }
                    // The loop reads the clock again after each wake-up, since a supplied clock
                    // may advance differently from the real time wait_for sleeps.
                    slotChanged_.wait_for(lock, std::min<core::Duration>(left, std::chrono::seconds(1)));
                    continue;
                }
                if (slot_) break;
                slotChanged_.wait(lock);
            }
            frame = std::move(*slot_);
            slot_.reset();
            // Set before the hand-over: an encoder may answer inside encode().
            awaitingOutput_ = true;
            outputDeadline_ = clock().uptime() + kOutputPatience;
        }
        encodeOne(frame);
    }
}

void PacedVideoEncoder::outputDone() {
    {
        std::scoped_lock lock(slotMutex_);
        awaitingOutput_ = false;
    }
    slotChanged_.notify_all();
}

void PacedVideoEncoder::reportFailure(int status, bool starting) {
    if (failureReported_) return;
    failureReported_ = true;
    try {
        if (handlers_.failed) handlers_.failed(status, starting);
    } catch (...) {
    }
}

bool PacedVideoEncoder::start(int width, int height, std::int64_t kbps) {
    if (startFailures_ > 0 && clock().uptime() < nextStart_) return false;
    VideoEncoderSettings settings;
    settings.name = "H264";
    settings.width = width;
    settings.height = height;
    settings.startBitrate = static_cast<int>(kbps);
    settings.maxBitrate = static_cast<int>(kbps);
    settings.maxFramerate = 60;
    settings.mode = 1;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (startedWidth_ > 0) encoder_->release();
    // Zeroed first, so a failed start leaves a size no real frame matches and the next frame tries
    // again.
    startedWidth_ = startedHeight_ = 0;
    const int status = encoder_->startEncode(settings, cores);
    if (status != VideoEncoderStatus::ok) {
        // A start that fails now fails on the next frame too: wait, doubling, instead of rebuilding per frame.
        auto delay = kStartBackoff;
        // The first failure waits 250 ms, the second 500 ms, the sixth and later ones 8 s.
        for (int i = 0; i < startFailures_ && delay < kMaxStartBackoff; ++i) delay *= 2;
        nextStart_ = clock().uptime() + std::min(delay, kMaxStartBackoff);
        ++startFailures_;
        reportFailure(status, true);
        return false;
    }
    startFailures_ = 0;
    failureReported_ = false;
    startedWidth_ = width;
    startedHeight_ = height;
    startedKbps_ = kbps;
    if (handlers_.started) handlers_.started(width, height);
    return true;
}

void PacedVideoEncoder::encodeOne(const VideoFrame& frame) {
    const int width = frame.width();
    const int height = frame.height();
    // At least 1, as the target is 0 until setTargetKbps is called.
    const std::int64_t kbps = std::max<std::int64_t>(targetKbps_.load(), 1);
    if (width != startedWidth_ || height != startedHeight_) {
        if (!start(width, height, kbps)) {
            // The frame was not yet reported to input, so abandoned is not called for it.
            ++framesDropped_;
            outputDone();
            return;
        }
    } else if (kbps != startedKbps_) {
        encoder_->setBitrate(static_cast<int>(kbps), 60);
        startedKbps_ = kbps;
    }
    const auto pts = static_cast<std::uint64_t>(std::max<std::int64_t>(frame.timeStampNs, 0));
    if (handlers_.input) handlers_.input(pts, width, height);
    // The exchange takes the request once; one arriving after it stays for the next frame.
    const bool key = keyRequested_.exchange(false);
    const int status = encoder_->encode(frame, std::nullopt, {key ? VideoFrameType::key : VideoFrameType::delta});
    if (status == VideoEncoderStatus::ok) {
        failureReported_ = false;
        return;
    }
    // No output will come for it; the key frame asked for is asked of the next one.
    if (key) keyRequested_ = true;
    if (handlers_.abandoned) handlers_.abandoned();
    ++framesDropped_;
    outputDone();
    reportFailure(status, false);
}

}  // namespace lumorra::webrtc
