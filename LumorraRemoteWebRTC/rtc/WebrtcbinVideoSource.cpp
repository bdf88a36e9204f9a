/*
 * Fans video frames out to the send lines attached to the source. Raw frames enter through
 * pushFrame, which checks their memory layout, and buffer-backed frames through captureFrame,
 * which also applies the requested size and rate. Lines are held weakly: each push takes strong
 * references under the mutex and calls the lines after releasing it, so a slow line does not block
 * attach or adaptOutputFormat.
 */
#include "rtc/WebrtcbinVideoSource.h"
#include "rtc/WebrtcbinSendLine.h"

#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <algorithm>

namespace lumorra::webrtc::rtc {

// Refuses a frame whose planes would reach past `size`, since the lines read that memory. True
// means the frame was well formed, even if no line is attached.
bool WebrtcbinVideoSource::pushFrame(const RtcVideoFrame& frame) {
    const std::size_t needed = RtcVideoFrame::packedSize(frame.format, frame.width, frame.height);
    if (needed == 0 || !frame.data || frame.strides[0] <= 0) return false;
    if (frame.format == RtcPixelFormat::bgra &&
        frame.size < static_cast<std::size_t>(frame.strides[0]) * static_cast<std::size_t>(frame.height))
        return false;
    if (frame.format == RtcPixelFormat::i420) {
        const auto h = static_cast<std::size_t>(frame.height);
        // Chroma has half the rows, rounded up: a height of 5 needs 3 chroma rows.
        const std::size_t ch = (h + 1) / 2;
        if (frame.strides[1] <= 0 || frame.strides[2] <= 0 ||
            frame.offsets[0] + static_cast<std::size_t>(frame.strides[0]) * h > frame.size ||
            frame.offsets[1] + static_cast<std::size_t>(frame.strides[1]) * ch > frame.size ||
            frame.offsets[2] + static_cast<std::size_t>(frame.strides[2]) * ch > frame.size)
            return false;
    }
    ++pushed_;
    std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
    {
        std::scoped_lock lock(mutex_);
        // Lines are never detached explicitly; expired ones are dropped here.
        std::erase_if(lines_, [](const auto& line) { return line.expired(); });
        for (const auto& weak : lines_)
            if (auto line = weak.lock()) lines.push_back(std::move(line));
    }
    for (const auto& line : lines) line->pushVideo(frame);
    return true;
}

void WebrtcbinVideoSource::attach(std::weak_ptr<WebrtcbinSendLine> line) {
    std::scoped_lock lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::shared_ptr<WebrtcbinSendLine>> WebrtcbinVideoSource::liveLines() {
    std::scoped_lock lock(mutex_);
    return liveSendLines(lines_);
}

// Negative values become 0, which stands for no request. Width and height count only when both are
// positive; the rate works by itself.
void WebrtcbinVideoSource::adaptOutputFormat(int width, int height, int fps) {
    std::scoped_lock lock(mutex_);
    adaptedWidth_ = std::max(width, 0);
    adaptedHeight_ = std::max(height, 0);
    adaptedFps_ = std::max(fps, 0);
}

std::pair<int, int> WebrtcbinVideoSource::adaptedSize(int width, int height, int requestedWidth, int requestedHeight) {
    int w = width;
    int h = height;
    // Only shrinks: a request at least as large as the frame on both sides changes nothing.
    if (requestedWidth > 0 && requestedHeight > 0 && (requestedWidth < width || requestedHeight < height)) {
        // The request keeps the input's shape; a frame of another shape is fitted inside it.
        const double factor = std::min(static_cast<double>(requestedWidth) / width,
                                       static_cast<double>(requestedHeight) / height);
        // A 1920x1200 frame under a 1280x720 request gets factor 0.6 and becomes 1152x720. The
        // 1e-9 keeps a product that lands just below a whole number from losing a pixel, and the
        // min keeps it from exceeding the request.
        w = std::min(requestedWidth, static_cast<int>(width * factor + 1e-9));
        h = std::min(requestedHeight, static_cast<int>(height * factor + 1e-9));
    }
    // Clearing the lowest bit makes the side even, so 719 becomes 718.
    return {std::max(2, w & ~1), std::max(2, h & ~1)};
}

// Returns true only if at least one line took the picture, unlike pushFrame.
bool WebrtcbinVideoSource::captureFrame(const VideoFrame& frame) {
    if (!frame.buffer || frame.width() < 2 || frame.height() < 2) return false;
    int requestedWidth = 0, requestedHeight = 0;
    {
        std::scoped_lock lock(mutex_);
        requestedWidth = adaptedWidth_;
        requestedHeight = adaptedHeight_;
        // A tenth of slack for jitter in the capture times, as the encoder lines' own rate limit has.
        if (adaptedFps_ > 0 && lastCapturedNs_ && frame.timeStampNs >= *lastCapturedNs_ &&
            frame.timeStampNs - *lastCapturedNs_ < static_cast<std::int64_t>(0.9 * 1e9 / adaptedFps_))
            return false;
        // Only frames that pass the rate limit move the reference time. At 30 fps the gap must
        // reach 30 ms, so from a 60 fps source every second frame passes. A timestamp that goes
        // backwards is let through and restarts the measure.
        lastCapturedNs_ = frame.timeStampNs;
    }
    VideoFrame adapted = frame;
    const auto [width, height] = adaptedSize(frame.width(), frame.height(), requestedWidth, requestedHeight);
    if (width != frame.width() || height != frame.height()) {
        // Only a pixel buffer can be relabelled with a new size. It keeps its crop, and the
        // picture itself is not scaled here. Other buffers are refused when the size would change,
        // which includes an odd side with no request at all.
        const auto* picture = dynamic_cast<const PixelBufferVideoBuffer*>(frame.buffer.get());
        if (!picture) return false;
        adapted.buffer = PixelBufferVideoBuffer::create(picture->pixelBuffer(), width, height, picture->cropWidth(),
                                                        picture->cropHeight(), picture->cropX(), picture->cropY());
        if (!adapted.buffer) return false;
    }
    ++pushed_;
    bool taken = false;
    // Lines with an encoder element of their own (H.265, VP8) take the picture as planar memory.
    std::shared_ptr<const I420Buffer> planar;
    for (const auto& line : liveLines()) {
        if (line->encodesThroughFactory()) {
            // The call stands before `|| taken`; the other way round, short-circuiting would skip
            // every line after the first success.
            taken = line->encodeVideo(adapted) || taken;
            continue;
        }
        // Converted at most once per frame, when the first line needs it, then shared by the rest.
        if (!planar) planar = adapted.buffer->toI420();
        if (!planar) continue;
        RtcVideoFrame raw;
        raw.format = RtcPixelFormat::i420;
        raw.width = planar->width();
        raw.height = planar->height();
        raw.data = planar->dataY();
        // Size and offsets are measured from the Y plane, which relies on the three planes lying
        // in one block with V last.
        raw.size = static_cast<std::size_t>(planar->dataV() - planar->dataY()) +
                   static_cast<std::size_t>(planar->strideV()) * static_cast<std::size_t>(planar->chromaHeight());
        raw.strides = {planar->strideY(), planar->strideU(), planar->strideV()};
        raw.offsets = {0, static_cast<std::size_t>(planar->dataU() - planar->dataY()),
                       static_cast<std::size_t>(planar->dataV() - planar->dataY())};
        // Keeps the planar memory alive for as long as a line holds the frame.
        raw.owner = planar;
        raw.captureTimeNs = adapted.timeStampNs;
        taken = line->pushVideo(raw) || taken;
    }
    return taken;
}

}  // namespace lumorra::webrtc::rtc
