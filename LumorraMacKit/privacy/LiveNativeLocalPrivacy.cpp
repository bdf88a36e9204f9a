/*
 * Links the local privacy service to a reporter callback. Service changes and presses of the enter
 * hotkey both end in changed_, which gets a code if accessibility access is needed and nullopt
 * otherwise.
 */
#include "LumorraMacKit/privacy/LiveNativeLocalPrivacy.h"

#include "LumorraMacKit/server/NativeFailure.h"

namespace lumorra::mackit {

LiveNativeLocalPrivacy::LiveNativeLocalPrivacy(std::shared_ptr<platform::UserDefaults> defaults,
                                               std::shared_ptr<HostLocalPrivacyService> privacy)
    : defaults_(std::move(defaults)), privacy_(std::move(privacy)) {}

void LiveNativeLocalPrivacy::install(NativeLocalPrivacyReporter changed) {
    changed_ = std::move(changed);
    // A repeated install only swaps the reporter; the observer and hotkey stay registered.
    if (observer_) return;

    // The service keeps these callbacks and this object shares ownership of the service, so a
    // strong pointer would form a cycle.
    const std::weak_ptr<LiveNativeLocalPrivacy> weak = weak_from_this();
    observer_ = privacy_->observeChanges([weak] {
        const auto self = weak.lock();
        if (self && self->changed_) self->changed_(std::nullopt);
    });
    const bool registered = privacy_->installEnterHotkey([weak] {
        const auto self = weak.lock();
        if (!self) return;
        const HostLocalPrivacyEnterResult result = self->privacy_->enter();
        if (!self->changed_) return;
        if (result == HostLocalPrivacyEnterResult::needsAccessibility) {
            self->changed_("local_privacy_accessibility_required");
        } else {
            self->changed_(std::nullopt);
        }
    });
    // The observer and reporter are undone before the throw, so a later install starts afresh.
    if (!registered) {
        privacy_->removeObserver(*observer_);
        observer_.reset();
        changed_ = nullptr;
        throw NativeFailure("local_privacy_hotkey_failed");
    }
}

void LiveNativeLocalPrivacy::shutdown() {
    if (observer_) privacy_->removeObserver(*observer_);
    observer_.reset();
    changed_ = nullptr;
    privacy_->exit("helper_eof");
}

}  // namespace lumorra::mackit
