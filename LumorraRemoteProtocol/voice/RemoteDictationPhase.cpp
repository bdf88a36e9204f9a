#include "LumorraRemoteProtocol/voice/RemoteDictationPhase.h"

#include "LumorraRemoteProtocol/voice/RemoteDictationLimits.h"

namespace lumorra::protocol {

namespace {

std::optional<double> failureDismissSeconds(RemoteDictationFailure failure) noexcept {
    switch (failure) {
        case RemoteDictationFailure::microphoneDenied: return 6.0;
        case RemoteDictationFailure::microphoneUnavailable:
        case RemoteDictationFailure::noSpeech: return 3.0;
        case RemoteDictationFailure::network:
        case RemoteDictationFailure::auth:
        case RemoteDictationFailure::service:
        case RemoteDictationFailure::restoreFailed: return 4.0;
        case RemoteDictationFailure::notDelivered: return std::nullopt;  // the text must not vanish unseen
    }
    return std::nullopt;
}

}  // namespace

bool RemoteDictationPhase::acceptsPress() const noexcept {
    return std::holds_alternative<Idle>(value) || std::holds_alternative<Inserted>(value) ||
           std::holds_alternative<Failed>(value) || std::holds_alternative<Restored>(value);
}

std::optional<double> RemoteDictationPhase::autoDismissSeconds() const noexcept {
    if (const auto* inserted = std::get_if<Inserted>(&value))
        return inserted->restorable ? RemoteDictationLimits::restoreWindowSeconds : RemoteDictationLimits::confirmationSeconds;
    if (const auto* failed = std::get_if<Failed>(&value)) return failureDismissSeconds(failed->failure);
    if (std::holds_alternative<Restored>(value)) return RemoteDictationLimits::confirmationSeconds;
    return std::nullopt;
}

}  // namespace lumorra::protocol
