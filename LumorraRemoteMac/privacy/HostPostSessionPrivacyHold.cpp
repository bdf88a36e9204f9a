/*
 * Keeps the screens covered after a session until they are released. activate() stages and reveals
 * the covers, then arms three ways out: the release hotkey, a screen lock and a release
 * notification. These lead to release(), and takeDown() undoes the setup. Handlers hold weak
 * pointers, so the object must be owned by a shared_ptr, and a call that arrives after its
 * destruction does nothing.
 */
#include "LumorraRemoteMac/privacy/HostPostSessionPrivacyHold.h"

#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteMac/privacy/HostPrivacyCoverCopy.h"

#include <boost/asio/post.hpp>

namespace lumorra::host {

std::shared_ptr<HostPostSessionPrivacyHold> HostPostSessionPrivacyHold::create(Dependencies dependencies) {
    return std::shared_ptr<HostPostSessionPrivacyHold>(new HostPostSessionPrivacyHold(std::move(dependencies)));
}

HostPostSessionPrivacyHold::HostPostSessionPrivacyHold(Dependencies dependencies) : deps_(std::move(dependencies)) {}

HostPostSessionPrivacyHold::~HostPostSessionPrivacyHold() {
    // A dropped hold leaves no covers, observers or registration behind.
    if (active_) takeDown();
}

// An unset provider counts as no choice or an empty list. The chosen string must stay alive
// through the call, because only a view of it is passed.
std::string HostPostSessionPrivacyHold::hint() const {
    const std::optional<std::string> chosen =
        deps_.languages.chosenLanguage ? deps_.languages.chosenLanguage() : std::nullopt;
    const auto system = deps_.languages.systemLanguages ? deps_.languages.systemLanguages() : std::vector<std::string>{};
    const bool chinese =
        HostPrivacyCoverCopy::prefersChinese(chosen ? std::optional<std::string_view>(*chosen) : std::nullopt, system);
    return HostPrivacyCoverCopy::hint(deps_.store->releaseHotkey(), protocol::RemoteChineseFlag(chinese));
}

// Puts the covers up again for the current screens. A posted call that arrives after release is
// ignored.
void HostPostSessionPrivacyHold::reassert() {
    if (!active_ || !shield_) return;
    shield_->stage();
    shield_->reveal();
}

void HostPostSessionPrivacyHold::activate() {
    // A second call renews the covers but keeps the hotkey and observers, which would otherwise be
    // registered twice.
    if (active_) {
        reassert();
        return;
    }
    active_ = true;
    const auto main = deps_.shield.main;
    std::weak_ptr<HostPostSessionPrivacyHold> weak = weak_from_this();
    auto onScreensChanged = [main, weak] {
        boost::asio::post(main, [weak] {
            if (auto hold = weak.lock()) hold->reassert();
        });
    };
    auto hint = [weak] {
        auto hold = weak.lock();
        return hold ? hold->hint() : std::string();
    };
    shield_ = HostPrivacyCoverShield::create(deps_.shield, HostPrivacyCoverShield::localTitle, onScreensChanged, hint);
    shield_->stage();
    shield_->reveal();

    // Replaces whatever registration the center holds; without one the hold ends by lock or remote release.
    deps_.hotkeys->registerHotkey(deps_.store->releaseHotkey(), [main, weak] {
        boost::asio::post(main, [weak] {
            if (auto hold = weak.lock()) hold->release("hotkey");
        });
    });
    lockMonitor_ = std::make_unique<HostScreenLockMonitor>(deps_.screenLockEvents, main, [main, weak](bool locked) {
        if (!locked) return;
        // release() destroys the monitor that is calling here, so it is posted to run after this
        // callback returns.
        boost::asio::post(main, [weak] {
            if (auto hold = weak.lock()) hold->release("screen_locked");
        });
    });
    releaseObserver_ = deps_.distributedCenter->addObserver(
        std::string(HostLocalPrivacyCover::releaseRequestedNotification), main, [weak] {
            if (auto hold = weak.lock()) hold->release("remote_release");
        });
    deps_.log->log("privacy post-session fail-closed hold active");
}

void HostPostSessionPrivacyHold::release(std::string_view reason) {
    // Besides ignoring repeats, this keeps an inactive hold from unregistering a hotkey that the
    // center holds for someone else.
    if (!active_) return;
    takeDown();
    deps_.log->log("privacy post-session hold released reason=" + std::string(reason));
}

void HostPostSessionPrivacyHold::takeDown() {
    // Cleared first, so a handler that runs during the teardown is ignored.
    active_ = false;
    deps_.hotkeys->unregister();
    if (shield_) {
        shield_->setInvalidated(true);
        shield_->remove();
        shield_.reset();
    }
    if (lockMonitor_) {
        lockMonitor_->invalidate();
        lockMonitor_.reset();
    }
    if (releaseObserver_) {
        deps_.distributedCenter->removeObserver(*releaseObserver_);
        releaseObserver_.reset();
    }
}

}  // namespace lumorra::host
