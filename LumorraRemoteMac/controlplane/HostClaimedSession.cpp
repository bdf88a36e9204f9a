/*
 * Turns the feature flags of a claimed session into host decisions: how the cursor is shown and
 * which video codec is used. The cursor flags are first rewritten as protocol feature names, so
 * that the shared capture policy can judge them.
 */
#include "LumorraRemoteMac/controlplane/HostClaimedSession.h"

#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"
#include "LumorraRemoteProtocol/host/RemoteCursorCapability.h"
#include "LumorraRemoteProtocol/host/RemoteCursorCapturePolicy.h"

namespace lumorra::host {

namespace {

std::vector<std::string> cursorFeatures(const HostClaimedSession& session) {
    std::vector<std::string> features;
    if (session.supportsLocalCursor) features.emplace_back(protocol::RemoteCursorCapability::localV1);
    if (session.supportsVideoCursor) features.emplace_back(protocol::RemoteCursorCapability::videoV1);
    if (session.supportsSpriteCursor) features.emplace_back(protocol::RemoteCursorCapability::spriteV1);
    return features;
}

}  // namespace

bool HostClaimedSession::isFileOnly(const std::vector<std::string>& scopes) {
    // File transfer must be the only scope: an empty list gives false, and so do two scopes with
    // file transfer among them.
    return scopes.size() == 1 && scopes[0] == protocol::RemoteFileTransferCapability::scope;
}

bool HostClaimedSession::burnsSystemCursor() const {
    return protocol::RemoteCursorCapturePolicy::burnIntoVideo(cursorFeatures(*this));
}

bool HostClaimedSession::drawsLocalCursorOverlay() const {
    return protocol::RemoteCursorCapturePolicy::drawLocalOverlay(cursorFeatures(*this));
}

protocol::RemoteVideoCodec HostClaimedSession::videoCodec(bool hostEncodesHEVC) const {
    // H.265 needs all three conditions; if one is false, the session falls back to H.264.
    return supportsHEVC && supportsAdaptiveInput && hostEncodesHEVC ? protocol::RemoteVideoCodec::h265
                                                                     : protocol::RemoteVideoCodec::h264;
}

}  // namespace lumorra::host
