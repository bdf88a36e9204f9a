#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/media/BgraImage.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"
#include "LumorraRemoteMac/display/HostRect.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {
class PixelBuffer;
class TextRecognizer;
}  // namespace lumorra::platform

namespace lumorra::host {

class HostAgentFrameMailbox;

// Tells claude from grok in a terminal pane by its status line: takes a fresh frame of the display from
// the mailbox, crops the bottom strip of the pane, recognises its text and matches the last lines
// against the two agents' status lines. At most one read starts per 5 s in the process, and an answer
// later than 1 s after the read's start is dropped.
class HostAgentVisualProbe {
public:
    static constexpr core::Duration minimumSpacing = std::chrono::seconds(5);
    static constexpr core::Duration toleratedWait = std::chrono::milliseconds(350);
    static constexpr core::Duration settleDelay = std::chrono::milliseconds(100);
    static constexpr core::Duration readBudget = std::chrono::seconds(1);
    static constexpr double stripShare = 0.3;
    static constexpr double stripHeightLimit = 160;  // points
    static constexpr double imageWidthLimit = 1200;  // pixels
    static constexpr double imageHeightLimit = 240;
    static constexpr double textRegionTop = 0.6;  // normalised, from the bottom
    static constexpr std::size_t observationLimit = 32;
    static constexpr double lineTolerance = 0.65;

    // The start of the last read; one for the whole process, shared by every probe and mailbox.
    struct Spacing {
        std::mutex lock;
        std::optional<core::ContinuousPoint> lastStarted;
    };
    static Spacing& processWide();

    // A rectangle in a frame's pixels, its origin at the frame's bottom-left corner.
    struct PixelRect {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;

        bool operator==(const PixelRect&) const = default;
    };

    HostAgentVisualProbe(std::shared_ptr<platform::TextRecognizer> recognizer, core::Clock& clock,
                         Spacing& spacing = processWide());

    // `pane` in global points, as the displays' frames; only claude and grok among `candidates` can be
    // answered. Nothing when the spacing would keep it waiting over 350 ms, without a frame, on
    // cancellation or past the budget. Recognition runs on the calling task.
    core::asio::awaitable<std::optional<protocol::RemoteAgentEngine>> read(
        std::shared_ptr<HostAgentFrameMailbox> frames, std::string displayId, HostRect pane,
        std::vector<protocol::RemoteAgentEngine> candidates) const;

    // The strip to read, the bottom of the pane at its full width, in pixels of a `width` × `height` frame
    // of `display`. None when the pane is empty or not wholly on the display.
    static std::optional<PixelRect> cropRect(const HostRect& pane, const HostDisplayGeometry& display,
                                             std::int64_t width, std::int64_t height);
    // The factor that brings a strip within the image bounds; never above 1.
    static double scaleFor(std::int64_t width, std::int64_t height);
    // The strip out of a BGRA buffer, scaled down by scaleFor. None when the buffer cannot be read or the
    // strip misses it.
    static std::optional<platform::BgraImage> stripImage(platform::PixelBuffer& buffer, const PixelRect& crop);

    // Recognition of `image` and assembly of its lower text into lines, top first, then engine().
    std::optional<protocol::RemoteAgentEngine> recognize(
        const platform::BgraImage& image, const std::vector<protocol::RemoteAgentEngine>& candidates) const;
    // The match of the recognised lines (top first), after repairing common misreadings.
    static std::optional<protocol::RemoteAgentEngine> engine(
        const std::vector<std::string>& lines, const std::vector<protocol::RemoteAgentEngine>& candidates);

private:
    std::shared_ptr<platform::TextRecognizer> recognizer_;
    core::Clock& clock_;
    Spacing& spacing_;
};

}  // namespace lumorra::host
