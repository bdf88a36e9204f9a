#include "LumorraRemoteProtocol/presentation/RemoteDisplayPresentationFence.h"

namespace lumorra::protocol {

RemoteDisplaySwitchToken RemoteDisplayPresentationFence::beginSwitch(const RemoteConnectionAttemptToken& attempt) {
    const RemoteDisplaySwitchToken token(core::Uuid::random());
    current_ = Epoch{token, attempt, false, std::nullopt};
    return token;
}

bool RemoteDisplayPresentationFence::acknowledge(const RemoteDisplaySwitchToken& token,
                                                 std::optional<std::uint32_t> frameMarkerToken) {
    if (!owns(token)) return false;
    current_->acknowledged = true;
    current_->frameMarkerToken = frameMarkerToken;
    return true;
}

std::optional<std::uint32_t> RemoteDisplayPresentationFence::markerForPresentation(
    const RemoteDisplaySwitchToken& token, std::optional<std::uint32_t> frameMarkerToken,
    const RemoteConnectionAttemptToken& attempt) const {
    if (!owns(token) || current_->attempt != attempt || !current_->acknowledged) return std::nullopt;
    if (!current_->frameMarkerToken || !frameMarkerToken || *current_->frameMarkerToken != *frameMarkerToken) {
        return std::nullopt;
    }
    return frameMarkerToken;
}

bool RemoteDisplayPresentationFence::present(const RemoteDisplaySwitchToken& token,
                                             std::optional<std::uint32_t> frameMarkerToken,
                                             const RemoteConnectionAttemptToken& attempt,
                                             bool acknowledgementEnqueued) {
    if (!acknowledgementEnqueued || !markerForPresentation(token, frameMarkerToken, attempt)) return false;
    current_.reset();
    return true;
}

bool RemoteDisplayPresentationFence::owns(const RemoteDisplaySwitchToken& token) const noexcept {
    return current_ && current_->token == token;
}

bool RemoteDisplayPresentationFence::requiresRebuildOnTimeout(const RemoteDisplaySwitchToken& token) const noexcept {
    return owns(token) && current_->acknowledged && !current_->frameMarkerToken;
}

bool RemoteDisplayPresentationFence::consumeTimeout(const RemoteDisplaySwitchToken& token) noexcept {
    if (!owns(token)) return false;
    current_.reset();
    return true;
}

}  // namespace lumorra::protocol
