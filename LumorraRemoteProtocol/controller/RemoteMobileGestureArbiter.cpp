#include "LumorraRemoteProtocol/controller/RemoteMobileGestureArbiter.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

RemoteTwoFingerPanRole remoteTwoFingerPanRole(double scaleAtBegan, bool trackpad) noexcept {
    return scaleAtBegan > 1 && !trackpad ? RemoteTwoFingerPanRole::viewportPan : RemoteTwoFingerPanRole::remoteScroll;
}

void RemoteMobileGestureArbiter::begin(RemotePoint center, double span, double time, double scale, bool trackpad,
                                       bool paused) noexcept {
    start_ = previous_ = Sample{center, span};
    startedAt_ = time;
    intent_ = Intent::undecided;
    slideRole_ = paused ? RemoteTwoFingerPanRole::viewportPan : remoteTwoFingerPanRole(scale, trackpad);
}

RemoteMobileGestureArbiter::Motion RemoteMobileGestureArbiter::move(RemotePoint center, double span) noexcept {
    if (!start_) return {};
    if (intent_ == Intent::undecided) {
        const double travel = std::hypot(center.x - start_->center.x, center.y - start_->center.y);
        const double spread = std::abs(span - start_->span);
        if (spread >= 10 && travel * 0.65 <= spread)
            intent_ = Intent::pinchZoomAndPan;
        else if (spread < 8 && travel >= 12)
            intent_ = Intent::twoFingerSlide;
        else
            return {};  // `previous` stays at the start, so the first decided motion covers it all
    }
    const Sample last = *previous_;
    previous_ = Sample{center, span};
    const RemotePointerDelta delta{center.x - last.center.x, center.y - last.center.y};
    if (intent_ == Intent::pinchZoomAndPan)
        return {Motion::Pinch{last.center, std::max(span, 1.0) / std::max(last.span, 1.0), delta}};
    if (slideRole_ == RemoteTwoFingerPanRole::viewportPan) return {Motion::Pan{delta}};
    return {Motion::Scroll{delta}};
}

RemoteMobileGestureArbiter::Completion RemoteMobileGestureArbiter::end(double time, bool cancelled) noexcept {
    if (!start_) return Completion::none;
    Completion completion = Completion::none;
    if (!cancelled) {
        if (intent_ == Intent::pinchZoomAndPan)
            completion = Completion::snapToFit;
        else if (intent_ == Intent::undecided && time - startedAt_ < secondaryTapWindow)
            completion = Completion::secondaryTap;
    }
    start_.reset();
    previous_.reset();
    endedAt_ = time;
    intent_ = Intent::undecided;
    return completion;
}

bool RemoteMobileGestureArbiter::allowsSingleFinger(double time) const noexcept {
    if (start_) return false;
    if (!endedAt_) return true;
    return time - *endedAt_ >= singleFingerCooldown;
}

}  // namespace lumorra::protocol
