/*
 * Runs a local privacy mode: it blocks input, covers the screens, keeps the display awake and
 * tells other processes about the change. enter() starts the input block first and goes on only if
 * that works; exit() is the shared way out for the hotkey, screen lock, screensaver, session and
 * notification handlers, and takeDown() undoes the setup. Handlers hold weak pointers, so the
 * object must be owned by a shared_ptr. A number raised on entry and again on teardown shows
 * timers and device reports of an earlier activation that they are out of date.
 */
#include "LumorraRemoteMac/privacy/HostLocalPrivacyMode.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyIntroView.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyLockedNoticeView.h"
#include "LumorraRemoteMac/privacy/HostPrivacyOverlayDrawing.h"
#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <utility>

namespace lumorra::host {

namespace {

using namespace std::chrono_literals;

// Both waits count from the same moment, not one after the other: the posts go out about 200 ms
// and 1000 ms after a change.
constexpr std::chrono::milliseconds announceDelays[] = {200ms, 1000ms};

}  // namespace

std::shared_ptr<HostLocalPrivacyMode> HostLocalPrivacyMode::create(Dependencies dependencies) {
    return std::shared_ptr<HostLocalPrivacyMode>(new HostLocalPrivacyMode(std::move(dependencies)));
}

HostLocalPrivacyMode::HostLocalPrivacyMode(Dependencies dependencies)
    : deps_(std::move(dependencies)), blocker_(deps_.shield.main, deps_.tap, deps_.shield.clock) {}

// Goes straight to takeDown(), not exit(), so destruction logs no off line and posts no change
// notification.
HostLocalPrivacyMode::~HostLocalPrivacyMode() {
    // A dropped mode leaves no tap, covers, assertion or observers behind.
    if (active_) takeDown();
}

core::Clock& HostLocalPrivacyMode::clock() const {
    return deps_.shield.clock ? *deps_.shield.clock : core::defaultClock();
}

std::vector<HostPrivacyHotkey> HostLocalPrivacyMode::releaseList() const {
    const HostPrivacyHotkey release = deps_.store->releaseHotkey();
    // The default chord always releases, whatever the user chose.
    if (release == HostPrivacyHotkey::defaultRelease()) return {release};
    // The chosen chord stays first because enter() shows the front entry in the intro.
    return {release, HostPrivacyHotkey::defaultRelease()};
}

HostLocalPrivacyMode::EnterResult HostLocalPrivacyMode::enter() {
    if (active_) return EnterResult::alreadyActive;
    const auto releases = releaseList();
    const auto main = deps_.shield.main;
    std::weak_ptr<HostLocalPrivacyMode> weak = weak_from_this();
    unblockedDevices_.clear();
    // The number this activation will get once start succeeds; a failed start leaves activation_
    // as it was.
    const std::uint64_t activation = activation_ + 1;
    const bool started = blocker_.start(
        releases,
        [weak] {
            if (auto mode = weak.lock()) mode->exit("hotkey");
        },
        [weak] {
            if (auto mode = weak.lock()) mode->showLockedNotice();
        },
        [weak, activation](const std::string& deviceName) {
            auto mode = weak.lock();
            // Drops reports from an activation that has ended: entering from 0 gives 1 and leaving
            // gives 2, so a late report that carries 1 no longer matches.
            if (!mode || !mode->active_ || mode->activation_ != activation) return;
            mode->unblockedDevices_.push_back(deviceName);
            mode->deps_.log->log("local privacy: a device stays unblocked, X refused its grab name=" + deviceName);
        });
    if (!started) {
        const bool trusted = deps_.permissions && deps_.permissions->current().accessibility;
        deps_.log->log(std::string("local privacy refused: input tap unavailable ax=") + (trusted ? "true" : "false"));
        return EnterResult::needsAccessibility;
    }
    active_ = true;
    ++activation_;
    locale_ = std::string(protocol::LumorraLocale::current(deps_.languages));

    // Posting to main defers the restage until the current handler has returned, so the shield is
    // not restaged from inside its own callback.
    auto onScreensChanged = [main, weak] {
        boost::asio::post(main, [weak] {
            if (auto mode = weak.lock()) mode->restage();
        });
    };
    auto hint = [weak] {
        auto mode = weak.lock();
        return mode ? RemoteMacL10n::textCatalog().text("privacyLocalHint", mode->locale_) : std::string();
    };
    shield_ = HostPrivacyCoverShield::create(deps_.shield, HostPrivacyCoverShield::localTitle, onScreensChanged, hint);
    shield_->stage();
    shield_->reveal();

    const core::WallPoint end = clock().wall() + std::chrono::duration_cast<core::WallPoint::duration>(
                                                     std::chrono::duration<double>(introSeconds));
    introEnd_ = end;
    HostLocalPrivacyIntroView intro{releases.front(), locale_, static_cast<int>(introSeconds), end};
    core::Clock* clockPtr = &clock();
    shield_->showDrawing(
        introSeconds,
        [intro, clockPtr](const HostPrivacyOverlayDrawing::Measure& measure) {
            return HostPrivacyOverlayDrawing::intro(intro, clockPtr->wall(), measure);
        },
        1s);

    assertionID_ = deps_.power->create(HostPowerAssertionType::preventIdleDisplaySleep, assertionName);
    deps_.power->declareUserActivity(assertionName);
    startActivityTimer();

    const auto secureInput = deps_.secureInputEnabled;
    if (deps_.carbon) {
        // Under secure input the tap sees no keys; then the system hot keys carry the chord.
        deps_.carbon->registerRelease(releases, [weak, secureInput] {
            // While secure input is off the tap handles the chord, so this path stays idle and the
            // two do not both act on one press.
            if (!secureInput || !secureInput()) return;
            if (auto mode = weak.lock()) mode->exit("carbon_secure_input");
        });
    }
    if (secureInput && secureInput())
        deps_.log->log("local privacy: secure input is on; keys to that app bypass the block");

    observeEndConditions();
    deps_.log->log(std::string("local privacy on assertion=") + (assertionID_ ? "true" : "false"));
    announceChange();
    return EnterResult::entered;
}

// Puts the covers on the current screens after a change. Checks active_ because the posted call
// can run after the mode has ended.
void HostLocalPrivacyMode::restage() {
    if (!active_ || !shield_) return;
    shield_->stage();
    shield_->reveal();
    announceChange();
}

// Declares user activity again at each interval until the activation ends. The loop locks the mode
// only after a wait, so a sleeping timer does not keep it alive.
void HostLocalPrivacyMode::startActivityTimer() {
    std::weak_ptr<HostLocalPrivacyMode> weak = weak_from_this();
    const std::uint64_t activation = activation_;
    core::Clock* clockPtr = &clock();
    auto tick = [weak, activation, clockPtr]() -> core::asio::awaitable<void> {
        for (;;) {
            co_await core::Timer(*clockPtr).wait(activityInterval);
            auto mode = weak.lock();
            // Comparing the number stops a loop from an earlier activation even if the mode was
            // entered again during its wait; otherwise two loops would run.
            if (!mode || !mode->active_ || mode->activation_ != activation) co_return;
            mode->deps_.power->declareUserActivity(assertionName);
        }
    };
    core::asio::co_spawn(deps_.shield.main, tick, core::asio::detached);
}

void HostLocalPrivacyMode::observeEndConditions() {
    const auto main = deps_.shield.main;
    std::weak_ptr<HostLocalPrivacyMode> weak = weak_from_this();
    // The reasons are kept as bare pointers, so pass string literals, which live for the whole
    // program.
    auto exitWith = [weak](const char* reason) {
        return [weak, reason] {
            if (auto mode = weak.lock()) mode->exit(reason);
        };
    };
    lockMonitor_ = std::make_unique<HostScreenLockMonitor>(deps_.screenLockEvents, main, [main, weak](bool locked) {
        // An unlock report alone never ends the mode.
        if (!locked) return;
        // Ending the mode destroys the monitor that is calling here, so the exit is posted to run
        // after this callback returns.
        boost::asio::post(main, [weak] {
            if (auto mode = weak.lock()) mode->exit("screen_locked");
        });
    });
    distributedObservers_.push_back(deps_.distributedCenter->addObserver(
        std::string(HostLocalPrivacyCover::releaseRequestedNotification), main, exitWith("phone")));
    if (deps_.sessionEndEvents) {
        sessionObservers_.push_back(deps_.sessionEndEvents->addObserver(platform::SessionEndEvent::screensaverStarted,
                                                                        main, exitWith("screensaver")));
        sessionObservers_.push_back(deps_.sessionEndEvents->addObserver(platform::SessionEndEvent::sessionResigned,
                                                                        main, exitWith("session_resigned")));
    }
}

// Does nothing when inactive, so if two end conditions arrive together, the first gives the logged
// reason and the second is ignored.
void HostLocalPrivacyMode::exit(std::string_view reason) {
    if (!active_) return;
    takeDown();
    deps_.log->log("local privacy off reason=" + std::string(reason));
    announceChange();
}

void HostLocalPrivacyMode::takeDown() {
    // Cleared first so that handlers reached during the teardown find the mode inactive.
    active_ = false;
    blocker_.stop();
    if (deps_.carbon) deps_.carbon->unregisterRelease();
    if (shield_) {
        shield_->setInvalidated(true);
        shield_->remove();
        shield_.reset();
    }
    if (assertionID_) {
        deps_.power->release(*assertionID_);
        assertionID_.reset();
    }
    // Puts the activity loop and the device reports of this activation out of date.
    ++activation_;
    for (const auto token : distributedObservers_) deps_.distributedCenter->removeObserver(token);
    distributedObservers_.clear();
    for (const auto token : sessionObservers_) deps_.sessionEndEvents->removeObserver(token);
    sessionObservers_.clear();
    if (lockMonitor_) {
        lockMonitor_->invalidate();
        lockMonitor_.reset();
    }
}

void HostLocalPrivacyMode::showLockedNotice() {
    if (!active_ || !shield_) return;
    // No notice is drawn during the intro, so blocked input in those seconds leaves the countdown
    // up.
    if (introEnd_ && clock().wall() < *introEnd_) return;
    const auto& catalog = RemoteMacL10n::textCatalog();
    const HostLocalPrivacyLockedNoticeView view{catalog.text("privacyLocked", locale_),
                                                catalog.text("privacyUnlockFromPhone", locale_)};
    shield_->showDrawing(noticeSeconds, [view](const HostPrivacyOverlayDrawing::Measure& measure) {
        return HostPrivacyOverlayDrawing::lockedNotice(view, measure);
    });
}

void HostLocalPrivacyMode::announceChange() {
    // Other processes read the covers once they are on screen or gone; post twice to catch slow ones.
    core::Clock* clockPtr = &clock();
    // The coroutines take the center and the clock, not the mode, so ending the mode does not stop
    // the posts. The clock is a plain pointer and must outlive both waits.
    const auto center = deps_.distributedCenter;
    for (const auto delay : announceDelays) {
        auto post = [clockPtr, center, delay]() -> core::asio::awaitable<void> {
            co_await core::Timer(*clockPtr).wait(delay);
            center->post(HostLocalPrivacyCover::changedNotification);
        };
        core::asio::co_spawn(deps_.shield.main, post, core::asio::detached);
    }
}

}  // namespace lumorra::host
