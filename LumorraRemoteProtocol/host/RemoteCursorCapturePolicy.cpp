#include "LumorraRemoteProtocol/host/RemoteCursorCapturePolicy.h"

#include "LumorraRemoteProtocol/host/RemoteCursorCapability.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {
bool lists(std::span<const std::string> features, std::string_view capability) {
    return std::find(features.begin(), features.end(), capability) != features.end();
}
}  // namespace

bool RemoteCursorCapturePolicy::burnIntoVideo(std::span<const std::string> features) {
    return !lists(features, RemoteCursorCapability::spriteV1) &&
           (lists(features, RemoteCursorCapability::videoV1) || !lists(features, RemoteCursorCapability::localV1));
}

bool RemoteCursorCapturePolicy::drawLocalOverlay(std::span<const std::string> features) {
    if (features.empty()) return false;
    return lists(features, RemoteCursorCapability::spriteV1) ||
           (lists(features, RemoteCursorCapability::localV1) && !lists(features, RemoteCursorCapability::videoV1));
}

}  // namespace lumorra::protocol
