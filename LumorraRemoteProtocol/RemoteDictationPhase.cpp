/*
 * Decides from the current dictation phase whether a press is accepted and after how many seconds
 * the phase is dismissed by itself. Both answers depend on the held variant alone; failures take
 * their time from a separate switch. An empty time means no automatic dismissal.
 */
#include "LumorraRemoteProtocol/RemoteDictationPhase.h"

#include "LumorraRemoteProtocol/RemoteDictationLimits.h"

namespace lumorra::protocol {

namespace {

// Merges several lambdas into one visitor by inheriting all their call operators.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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

// Any alternative not named here refuses the press, so a new phase is refused until it is added.
bool RemoteDictationPhase::acceptsPress() const noexcept {
    return std::holds_alternative<Idle>(value) || std::holds_alternative<Inserted>(value) ||
           std::holds_alternative<Failed>(value) || std::holds_alternative<Restored>(value);
}

std::optional<double> RemoteDictationPhase::autoDismissSeconds() const noexcept {
    // The lambdas for exact types win over the generic one, which catches the remaining phases and
    // gives no time.
    return std::visit(Overloaded{
                          [](const Inserted& inserted) -> std::optional<double> {
                              // Text that can still be restored stays for the restore window,
                              // other text just for the confirmation.
                              return inserted.restorable ? RemoteDictationLimits::restoreWindowSeconds
                                                         : RemoteDictationLimits::confirmationSeconds;
                          },
                          [](const Failed& failed) { return failureDismissSeconds(failed.failure); },
                          [](const Restored&) -> std::optional<double> {
                              return RemoteDictationLimits::confirmationSeconds;
                          },
                          [](const auto&) -> std::optional<double> { return std::nullopt; },
                      },
                      value);
}

}  // namespace lumorra::protocol
