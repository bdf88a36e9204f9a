#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"

namespace lumorra::webrtc {

namespace asio = core::asio;

void NativeWebRTCEngine::finishNativePacketArtifact() {
    ++nativeLogSerial_;  // a deadline whose wait already ended finishes nothing
    if (auto deadline = std::move(nativeLogDeadline_)) {
        deadline->cancel();
        // The deadline's own task may be the caller: the group goes only once that task has returned.
        asio::post(strand(), [group = std::shared_ptr<core::TaskGroup>(std::move(deadline))] {});
    }
    if (!nativeLogArtifact_) return;
    NativeLogArtifact artifact = std::move(*nativeLogArtifact_);
    nativeLogArtifact_.reset();
    if (peerConnection_) peerConnection_->stopRtcEventLog();

    // Detached on the blocking pool: no caller's cancellation reaches it, nobody waits for it, and it holds
    // nothing of the engine (the clock is the environment's), so it ends by deleting the file even when the
    // engine is gone.
    asio::co_spawn(pool_,
                   NativePacketLog::exportLog(std::move(artifact.url), pathTraceDirectory_,
                                              std::move(artifact.sessionID), std::move(artifact.role),
                                              std::move(artifact.parent), artifact.lower, artifact.upper, clock_),
                   asio::detached);
}

}  // namespace lumorra::webrtc
