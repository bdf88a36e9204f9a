#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lumorra::webrtc::rtc {

class WebrtcbinSendLine;

// Screen frames into every send line whose track uses it.
class WebrtcbinVideoSource final : public RtcVideoSource {
public:
    bool pushFrame(const RtcVideoFrame& frame) override;
    std::uint64_t framesPushed() const override { return pushed_; }
    void adaptOutputFormat(int width, int height, int fps) override;
    bool captureFrame(const VideoFrame& frame) override;

    void attach(std::weak_ptr<WebrtcbinSendLine> line);

    // The size a captured frame of `width` x `height` is labelled with under a requested format: the
    // request where it is smaller, even sides of at least 2 (4:2:0 wants them even).
    static std::pair<int, int> adaptedSize(int width, int height, int requestedWidth, int requestedHeight);

private:
    std::vector<std::shared_ptr<WebrtcbinSendLine>> liveLines();

    std::mutex mutex_;
    std::vector<std::weak_ptr<WebrtcbinSendLine>> lines_;
    int adaptedWidth_ = 0;   // guarded by mutex_; 0: none requested
    int adaptedHeight_ = 0;
    int adaptedFps_ = 0;
    std::optional<std::int64_t> lastCapturedNs_;
    std::atomic<std::uint64_t> pushed_{0};
};

}  // namespace lumorra::webrtc::rtc
