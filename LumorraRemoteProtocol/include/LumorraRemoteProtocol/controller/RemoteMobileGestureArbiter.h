#pragma once

#include "LumorraRemoteProtocol/input/RemotePointerDelta.h"
#include "LumorraRemoteProtocol/wire/RemotePoint.h"

#include <optional>
#include <variant>

namespace lumorra::protocol {

// What a two-finger slide does: scroll the host, or pan the local picture.
enum class RemoteTwoFingerPanRole { remoteScroll, viewportPan };

// A zoomed picture on a touch screen is panned; a trackpad, or the picture at fit, scrolls the host.
RemoteTwoFingerPanRole remoteTwoFingerPanRole(double scaleAtBegan, bool trackpad) noexcept;

// Decides once per two-finger gesture whether it is a pinch (zoom and pan of the picture) or a slide,
// and tells at its end whether it was a quick two-finger tap. Times in seconds, lengths in points.
class RemoteMobileGestureArbiter {
public:
    static constexpr double singleFingerCooldown = 0.08;
    static constexpr double secondaryTapWindow = 0.26;

    enum class Intent { undecided, pinchZoomAndPan, twoFingerSlide };

    struct Motion {
        struct Pinch {
            RemotePoint anchor;     // the previous centre
            double scaleFactor = 1; // span over previous span, each at least 1
            RemotePointerDelta translation;
            bool operator==(const Pinch&) const = default;
        };
        struct Scroll {
            RemotePointerDelta delta;
            bool operator==(const Scroll&) const = default;
        };
        struct Pan {
            RemotePointerDelta delta;
            bool operator==(const Pan&) const = default;
        };
        struct None {
            bool operator==(const None&) const = default;
        };

        std::variant<Pinch, Scroll, Pan, None> value = None{};

        bool operator==(const Motion&) const = default;
    };

    enum class Completion { none, snapToFit, secondaryTap };

    Intent intent() const noexcept { return intent_; }

    // Starts a gesture afresh, also while one is in progress. While the picture is paused a slide pans.
    void begin(RemotePoint center, double span, double time, double scale, bool trackpad, bool paused) noexcept;
    Motion move(RemotePoint center, double span) noexcept;
    Completion end(double time, bool cancelled) noexcept;
    // A single finger may act again only a short while after a two-finger gesture ended.
    bool allowsSingleFinger(double time) const noexcept;

private:
    struct Sample {
        RemotePoint center;
        double span = 0;
    };

    Intent intent_ = Intent::undecided;
    std::optional<Sample> start_;
    std::optional<Sample> previous_;
    double startedAt_ = 0;
    std::optional<double> endedAt_;
    RemoteTwoFingerPanRole slideRole_ = RemoteTwoFingerPanRole::remoteScroll;
};

}  // namespace lumorra::protocol
