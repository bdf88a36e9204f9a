#include "LumorraRemoteMac/input/HostCursorAppearance.h"

#include "LumorraRemoteProtocol/host/RemoteCursorKind.h"

#include <utility>

namespace lumorra::host {

using platform::StandardCursor;
using protocol::RemoteCursorKind;

namespace {

struct Candidate {
    StandardCursor cursor;
    RemoteCursorKind (*kind)();
};

// First match wins; the drag cursors look like a pointing hand to the controller.
const Candidate candidates[] = {
    {StandardCursor::iBeam, RemoteCursorKind::ibeam},
    {StandardCursor::iBeamVertical, RemoteCursorKind::ibeam},
    {StandardCursor::pointingHand, RemoteCursorKind::pointingHand},
    {StandardCursor::openHand, RemoteCursorKind::openHand},
    {StandardCursor::closedHand, RemoteCursorKind::closedHand},
    {StandardCursor::resizeLeftRight, RemoteCursorKind::resizeHorizontal},
    {StandardCursor::resizeLeft, RemoteCursorKind::resizeHorizontal},
    {StandardCursor::resizeRight, RemoteCursorKind::resizeHorizontal},
    {StandardCursor::resizeUpDown, RemoteCursorKind::resizeVertical},
    {StandardCursor::resizeUp, RemoteCursorKind::resizeVertical},
    {StandardCursor::resizeDown, RemoteCursorKind::resizeVertical},
    {StandardCursor::crosshair, RemoteCursorKind::crosshair},
    {StandardCursor::operationNotAllowed, RemoteCursorKind::notAllowed},
    {StandardCursor::dragCopy, RemoteCursorKind::pointingHand},
    {StandardCursor::dragLink, RemoteCursorKind::pointingHand},
};

}  // namespace

HostCursorAppearance::HostCursorAppearance(std::shared_ptr<platform::CursorSource> source) : source_(std::move(source)) {}

std::string HostCursorAppearance::kind() {
    platform::CursorImage current = source_->current();
    if (hasCache_ && current.representation == cachedRepresentation_ && current.hotspotX == cachedHotspotX_ &&
        current.hotspotY == cachedHotspotY_)
        return cachedKind_;
    cachedHotspotX_ = current.hotspotX;
    cachedHotspotY_ = current.hotspotY;
    hasCache_ = true;
    cachedKind_ = classify(current, *source_);
    cachedRepresentation_ = std::move(current.representation);
    return cachedKind_;
}

std::string HostCursorAppearance::classify(const platform::CursorImage& cursor, platform::CursorSource& source) {
    for (const Candidate& candidate : candidates) {
        const auto standard = source.standard(candidate.cursor);
        if (standard && matches(cursor, *standard)) return candidate.kind().rawValue;
    }
    return RemoteCursorKind::arrow().rawValue;
}

bool HostCursorAppearance::matches(const platform::CursorImage& a, const platform::CursorImage& b) noexcept {
    if (a.hotspotX != b.hotspotX || a.hotspotY != b.hotspotY) return false;
    if (a.representation && b.representation) return *a.representation == *b.representation;
    return a.width == b.width && a.height == b.height;
}

}  // namespace lumorra::host
