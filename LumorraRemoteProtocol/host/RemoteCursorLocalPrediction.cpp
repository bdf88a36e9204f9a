#include "LumorraRemoteProtocol/host/RemoteCursorLocalPrediction.h"

#include "LumorraRemoteProtocol/host/RemoteCursorKind.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol::RemoteCursorLocalPrediction {

namespace {

bool isPositiveFinite(double value) noexcept { return std::isfinite(value) && value > 0; }

}  // namespace

std::optional<RemoteCursorState> takeover(const std::optional<RemoteCursorState>& current, const std::string& displayId,
                                          double logicalWidth, double logicalHeight) {
    if (current && current->isVisible) return std::nullopt;
    std::string id = displayId;
    double width = logicalWidth;
    double height = logicalHeight;
    if (current) {
        if (!current->displayId.empty()) id = current->displayId;
        if (isPositiveFinite(current->logicalWidth)) width = current->logicalWidth;
        if (isPositiveFinite(current->logicalHeight)) height = current->logicalHeight;
    }
    if (id.empty() || !isPositiveFinite(width) || !isPositiveFinite(height)) return std::nullopt;
    return RemoteCursorState(current ? current->sequence : 1, std::move(id), 0.5, 0.5, width, height, true,
                             RemoteCursorKind::arrow().rawValue);
}

std::optional<RemoteCursorState> predictRelative(const std::optional<RemoteCursorState>& current, double dx, double dy,
                                                 const std::string& displayId, RemoteSize remotePixels) {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !(remotePixels.width > 0) || !(remotePixels.height > 0))
        return std::nullopt;
    std::optional<RemoteCursorState> base = current && current->isVisible
                                                ? current
                                                : takeover(current, displayId, remotePixels.width, remotePixels.height);
    if (!base) return std::nullopt;
    base->normalizedX = std::clamp(base->normalizedX + dx / remotePixels.width, 0.0, 1.0);
    base->normalizedY = std::clamp(base->normalizedY + dy / remotePixels.height, 0.0, 1.0);
    base->isVisible = true;
    base->inputReceipt.reset();
    if (base->kind.empty()) base->kind = RemoteCursorKind::arrow().rawValue;
    return base;
}

}  // namespace lumorra::protocol::RemoteCursorLocalPrediction
