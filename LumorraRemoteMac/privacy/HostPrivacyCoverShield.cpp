/*
 * Keeps a cover panel on each screen and asks its owner to rebuild the covers when screens change
 * or a cover goes missing. stage() creates, moves or drops panels to match the screens; reveal()
 * makes them opaque and starts a one-second loop that checks coverage and stacking; remove() tears
 * this down so that staging can begin afresh. Overlays are views inside the staged panels, so they
 * need stage() first. Delayed work holds a weak pointer, and timers that can be superseded also
 * carry a generation number, so raising the counter cancels them.
 */
#include "LumorraRemoteMac/privacy/HostPrivacyCoverShield.h"

#include "LumorraCore/async/Timer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace lumorra::host {

namespace {

using namespace std::chrono_literals;
using platform::PlatformRect;

constexpr auto protectionInterval = 1s;
constexpr auto screenSettle = 300ms;
constexpr double fadeSeconds = 0.4;
constexpr auto quietLogPeriod = 30s;
constexpr double hintBottomInset = 28;

bool contains(const PlatformRect& outer, const PlatformRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Strict comparisons mean touching edges do not count: spans 0..100 and 100..200 fail on 100 <
// 100. Sizes are tested first because a zero-width rectangle lying inside the other would
// otherwise pass.
bool intersects(const PlatformRect& a, const PlatformRect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width &&
           b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Allows one unit of slack per side, so a cover at 0,0 sized 1440x900 becomes -1,-1 sized 1442x902
// and still contains a display whose bounds differ by a fraction.
PlatformRect grown(PlatformRect rect) {
    return {rect.x - 1, rect.y - 1, rect.width + 2, rect.height + 2};
}

// Runs `step` on the shield after `delay`, unless it is gone or `generation` moved on.
void after(std::weak_ptr<HostPrivacyCoverShield> weak, core::asio::any_io_executor main, core::Clock& clock,
           core::Duration delay, std::function<void(HostPrivacyCoverShield&)> step) {
    // The weak pointer is locked only after the wait, so a pending step does not keep the shield
    // alive. The clock is captured by reference and must outlive the wait. Any generation check is
    // left to `step`.
    auto run = [weak = std::move(weak), &clock, delay, step = std::move(step)]() -> core::asio::awaitable<void> {
        co_await core::Timer(clock).wait(delay);
        if (auto shield = weak.lock()) step(*shield);
    };
    core::asio::co_spawn(main, run, core::asio::detached);
}

}  // namespace

const std::set<std::string>& HostPrivacyCoverShield::coverTitles() {
    static const std::set<std::string> titles{remoteTitle, localTitle};
    return titles;
}

// Timers and the screen observer start from weak_from_this(), which works only when a shared_ptr
// owns the object. A shield built otherwise would get an empty pointer and its delayed steps would
// never run.
std::shared_ptr<HostPrivacyCoverShield> HostPrivacyCoverShield::create(Dependencies dependencies, std::string title,
                                                                      std::function<void()> onScreensChanged,
                                                                      std::function<std::string()> hint) {
    return std::shared_ptr<HostPrivacyCoverShield>(new HostPrivacyCoverShield(
        std::move(dependencies), std::move(title), std::move(onScreensChanged), std::move(hint)));
}

// The clock is chosen from deps_, since the parameter has been moved from by then; deps_ must
// therefore stay declared before clock_.
HostPrivacyCoverShield::HostPrivacyCoverShield(Dependencies dependencies, std::string title,
                                               std::function<void()> onScreensChanged,
                                               std::function<std::string()> hint)
    : deps_(std::move(dependencies)),
      clock_(deps_.clock ? *deps_.clock : core::defaultClock()),
      title_(std::move(title)),
      onScreensChanged_(std::move(onScreensChanged)),
      hint_(std::move(hint)) {}

HostPrivacyCoverShield::~HostPrivacyCoverShield() {
    for (const auto& [display, panel] : panels_) deps_.server->destroy(panel);
}

std::map<std::uint32_t, PlatformRect> HostPrivacyCoverShield::currentScreens() const {
    std::map<std::uint32_t, PlatformRect> screens;
    for (const auto& screen : deps_.server->screens()) screens.emplace(screen.id, screen.frame);
    return screens;
}

HostPrivacyCoverLayout HostPrivacyCoverShield::stage() {
    if (invalidated_) return {};
    // Registered once and kept across repeated stage() calls; remove() resets it, so the next
    // stage() registers again.
    if (!screenObserver_) {
        std::weak_ptr<HostPrivacyCoverShield> weak = weak_from_this();
        screenObserver_ = deps_.server->observeScreens([weak] {
            if (auto shield = weak.lock()) shield->scheduleScreenChange();
        });
    }
    auto& server = *deps_.server;
    const std::vector<platform::CoverScreen> screens = server.screens();
    if (screens.empty() && !panels_.empty()) {
        // Screens that cannot be read say nothing about the covers up now: they stay (fail closed).
        if (deps_.log) deps_.log->log("privacy screens unreadable; keeping covers");
        return layout();
    }
    // Remembers the frames these covers were built for; screenChangeSettled() later compares the
    // live screens with them.
    stagedScreens_.clear();
    for (const auto& screen : screens) stagedScreens_.emplace(screen.id, screen.frame);
    const std::string hint = hint_ ? hint_() : std::string();

    std::set<std::uint32_t> seen;
    for (const auto& screen : screens) {
        seen.insert(screen.id);
        auto found = panels_.find(screen.id);
        if (found == panels_.end()) {
            const auto panel = server.createPanel(title_, screen.frame);
            found = panels_.emplace(screen.id, panel).first;
            // The label starts out empty and the shared update below fills it. If no view can be
            // made, the cover still goes up without a hint.
            if (auto view = server.addTextView(panel, std::string(), hintBottomInset))
                hints_[screen.id] = Hint{*view, std::string()};
        }
        const auto panel = found->second;
        if (server.frame(panel) != screen.frame) server.setFrame(panel, screen.frame);
        if (auto label = hints_.find(screen.id); label != hints_.end() && label->second.text != hint) {
            server.setText(label->second.view, hint);
            label->second.text = hint;
        }
        server.orderFront(panel);
    }
    // Drops covers whose display is no longer listed. erase() supplies the next iterator because
    // the current one becomes invalid.
    for (auto it = panels_.begin(); it != panels_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        server.orderOut(it->second);
        server.destroy(it->second);
        if (auto label = hints_.find(it->first); label != hints_.end()) hints_.erase(label);
        it = panels_.erase(it);
    }
    return layout();
}

// Empty both when the display list cannot be read and when the display is not in it;
// protectCoverage() treats either case as not covered.
std::optional<PlatformRect> HostPrivacyCoverShield::displayBounds(std::uint32_t display) const {
    const auto displays = deps_.server->activeDisplays();
    if (!displays) return std::nullopt;
    for (const auto& screen : *displays)
        if (screen.id == display) return screen.frame;
    return std::nullopt;
}

// Measures what is really on screen instead of trusting panels_. Mirrors are left out of the
// count: with three active displays, one of them a mirror, and one verified cover, the result is 1
// covered and 1 uncovered. If the display list is unreadable both counts are 0, though windowIDs
// is still filled.
HostPrivacyCoverLayout HostPrivacyCoverShield::layout() const {
    std::map<std::uint32_t, PlatformRect> physical;
    if (const auto displays = deps_.server->activeDisplays())
        for (const auto& screen : *displays)
            if (!screen.mirrorOf) physical.emplace(screen.id, screen.frame);

    HostPrivacyCoverLayout result;
    std::int64_t covered = 0;
    for (const auto& [display, panel] : panels_) {
        const std::int64_t number = deps_.server->windowNumber(panel);
        // Without a positive window number there is no window to query, so the panel counts
        // neither as an ID nor as coverage.
        if (number <= 0) continue;
        result.windowIDs.insert(static_cast<std::uint32_t>(number));
        if (auto bounds = physical.find(display); bounds != physical.end() && windowCovers(number, bounds->second))
            ++covered;
    }
    result.coveredDisplays = covered;
    result.uncoveredDisplays = std::max<std::int64_t>(0, static_cast<std::int64_t>(physical.size()) - covered);
    return result;
}

// Missing window data counts as not covering, so doubt leads to another check rather than to an
// assumed cover.
bool HostPrivacyCoverShield::windowCovers(std::int64_t windowNumber, const PlatformRect& display) const {
    const auto info = deps_.server->windowInfo(windowNumber);
    if (!info || !info->onScreen || !info->bounds) return false;
    return contains(grown(*info->bounds), display);
}

// Missing data gives false here, so an unreadable window list causes no re-fronting. Only an
// overlapping window on exactly the given level counts.
bool HostPrivacyCoverShield::sameLevelWindowAbove(std::int64_t windowNumber, std::int64_t level,
                                                  const std::set<std::int64_t>& ignoring) const {
    const auto own = deps_.server->windowInfo(windowNumber);
    if (!own || !own->bounds) return false;
    const auto above = deps_.server->windowsAbove(windowNumber);
    if (!above) return false;
    for (const auto& entry : *above) {
        if (!entry.number || ignoring.contains(*entry.number)) continue;
        // Covers of another shield carry one of these titles too; skipping them keeps two shields
        // from raising themselves over each other on every tick.
        if (coverTitles().contains(entry.name.value_or(std::string()))) continue;
        if (entry.layer != level || !entry.bounds) continue;
        if (intersects(*entry.bounds, *own->bounds)) return true;
    }
    return false;
}

// Only panels that are not yet opaque are changed, so repeated calls are harmless to covers
// already up. Level protection is requested each time, but a running loop is not doubled.
void HostPrivacyCoverShield::reveal() {
    if (invalidated_) return;
    for (const auto& [display, panel] : panels_) {
        if (deps_.server->alpha(panel) < 1) {
            deps_.server->setAlpha(panel, 1);
            deps_.server->orderFront(panel);
        }
    }
    startLevelProtection();
}

void HostPrivacyCoverShield::startLevelProtection() {
    // With no panels the flag stays false, so a reveal() after a later stage() can still start the
    // loop.
    if (levelTimerRunning_ || panels_.empty()) return;
    levelTimerRunning_ = true;
    const std::uint64_t generation = ++levelGeneration_;
    std::weak_ptr<HostPrivacyCoverShield> weak = weak_from_this();
    auto& clock = clock_;
    auto loop = [weak, &clock, generation]() -> core::asio::awaitable<void> {
        const core::Timer timer(clock);
        for (;;) {
            co_await timer.wait(protectionInterval);
            // The strong pointer lives for one iteration and is released before the next wait, so
            // the loop does not extend the shield's life. The generation test ends a loop left
            // waiting across remove() even if a newer one has started.
            auto shield = weak.lock();
            if (!shield || shield->levelGeneration_ != generation) co_return;
            shield->protectLevel();
        }
    };
    core::asio::co_spawn(deps_.main, loop, core::asio::detached);
}

void HostPrivacyCoverShield::orderAllFront() {
    for (const auto& [display, panel] : panels_) deps_.server->orderFront(panel);
}

void HostPrivacyCoverShield::protectLevel() {
    if (invalidated_) return;
    // Runs before the window numbers are collected because its callback may change panels_.
    protectCoverage();

    auto& server = *deps_.server;
    std::set<std::int64_t> numbers;
    for (const auto& [display, panel] : panels_)
        if (const auto number = server.windowNumber(panel); number > 0) numbers.insert(number);
    bool intruder = false;
    for (const auto& [display, panel] : panels_) {
        const auto number = server.windowNumber(panel);
        if (number <= 0 || server.alpha(panel) < 1) continue;
        if (sameLevelWindowAbove(number, server.level(panel), numbers)) {
            intruder = true;
            // One intruder is enough, as all covers are raised together.
            break;
        }
    }
    if (!intruder) return;
    orderAllFront();
    const auto now = clock_.continuous();
    // lastLevelRaise_ moves with every raise, not just logged ones. Raises at 0, 1, 2 s and so on
    // log only at 0; the next message needs a gap of more than 30 s between raises.
    if ((!lastLevelRaise_ || now - *lastLevelRaise_ > quietLogPeriod) && deps_.log)
        deps_.log->log("privacy re-fronted covers above a same-level window");
    lastLevelRaise_ = now;
}

void HostPrivacyCoverShield::protectCoverage() {
    // Suspicion from before the lock is dropped, so the two-tick count starts over after
    // unlocking.
    if (deps_.screenLocked && deps_.screenLocked()) {
        suspectDisplays_.clear();
        return;
    }
    auto& server = *deps_.server;
    // A display must fail on two ticks in a row before the owner is called. If display 2 fails
    // once, it is only re-fronted and stored; if it fails again, confirmed becomes 1 and the
    // callback runs.
    std::set<std::uint32_t> suspects;
    for (const auto& [display, panel] : panels_) {
        const auto number = server.windowNumber(panel);
        if (number <= 0 || server.alpha(panel) < 1) continue;
        const auto bounds = displayBounds(display);
        if (bounds && windowCovers(number, *bounds)) continue;
        suspects.insert(display);
        server.orderFront(panel);
    }
    std::size_t confirmed = 0;
    for (const auto display : suspects) confirmed += suspectDisplays_.contains(display) ? 1 : 0;
    suspectDisplays_ = std::move(suspects);
    if (confirmed == 0) return;
    // Clearing gives the rebuilt covers a fresh count, so a lasting failure triggers the callback
    // on every second tick at most.
    suspectDisplays_.clear();
    if (deps_.log)
        deps_.log->log("privacy cover missing on " + std::to_string(confirmed) + " display(s); re-staging");
    // Called after the loop over panels_ has ended, because re-staging from here may insert or
    // erase entries.
    if (onScreensChanged_) onScreensChanged_();
}

// Collapses a burst of notifications into one reaction: events at 0, 100 and 200 ms leave only the
// last timer valid, which acts at about 500 ms.
void HostPrivacyCoverShield::scheduleScreenChange() {
    const std::uint64_t generation = ++screenChangeGeneration_;
    screenChangePending_ = true;
    after(weak_from_this(), deps_.main, clock_, screenSettle, [generation](HostPrivacyCoverShield& shield) {
        if (shield.screenChangePending_ && shield.screenChangeGeneration_ == generation) shield.screenChangeSettled();
    });
}

void HostPrivacyCoverShield::screenChangeSettled() {
    screenChangePending_ = false;
    if (invalidated_ || panels_.empty()) return;
    // Any difference in display IDs or frames is handed to the owner; the shield does not stage
    // itself. If nothing differs, raising the existing covers is enough.
    if (currentScreens() != stagedScreens_) {
        if (deps_.log) deps_.log->log("privacy screens changed; re-staging covers");
        if (onScreensChanged_) onScreensChanged_();
        return;
    }
    orderAllFront();
}

// Replaces any current overlay, and calls makeText once per panel. Without staged panels nothing
// is shown.
void HostPrivacyCoverShield::showOverlay(double seconds, const std::function<std::string()>& makeText) {
    removeOverlays();
    for (const auto& [display, panel] : panels_)
        if (auto view = deps_.server->addTextView(panel, makeText(), std::nullopt)) overlays_.push_back(*view);
    scheduleFade(seconds);
}

void HostPrivacyCoverShield::showDrawing(double seconds, MakeDrawing makeDrawing, std::optional<core::Duration> redrawEvery) {
    removeOverlays();
    auto server = deps_.server;
    // Captures the server handle rather than the shield, so the redraw loop that stores this
    // function does not keep the shield alive.
    const HostPrivacyOverlayDrawing::Measure measure = [server](const std::string& text, double size, int weight) {
        return server->textWidth(text, size, weight);
    };
    for (const auto& [display, panel] : panels_)
        if (auto view = server->addDrawingView(panel, makeDrawing(measure))) overlays_.push_back(*view);
    scheduleFade(seconds);
    if (!redrawEvery || overlays_.empty()) return;
    // Must be read after scheduleFade(), which raises the counter; an earlier value would end the
    // loop on its first tick.
    const std::uint64_t generation = overlayGeneration_;
    std::weak_ptr<HostPrivacyCoverShield> weak = weak_from_this();
    auto& clock = clock_;
    auto loop = [weak, &clock, period = *redrawEvery, makeDrawing = std::move(makeDrawing), measure,
                 generation]() -> core::asio::awaitable<void> {
        const core::Timer timer(clock);
        for (;;) {
            co_await timer.wait(period);
            auto shield = weak.lock();
            // Redrawing stops once the fade begins or another overlay takes over, so the last
            // drawing stays in place while it fades.
            if (!shield || !shield->overlayPending_ || shield->overlayGeneration_ != generation) co_return;
            for (const auto view : shield->overlays_) shield->deps_.server->setDrawing(view, makeDrawing(measure));
        }
    };
    core::asio::co_spawn(deps_.main, loop, core::asio::detached);
}

void HostPrivacyCoverShield::scheduleFade(double seconds) {
    const std::uint64_t generation = ++overlayGeneration_;
    overlayPending_ = true;
    // Negative durations are clamped to zero, and the fade then still goes through the timer.
    const auto delay = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    after(weak_from_this(), deps_.main, clock_, delay, [generation](HostPrivacyCoverShield& shield) {
        if (shield.overlayPending_ && shield.overlayGeneration_ == generation) shield.fadeOverlays();
    });
}

void HostPrivacyCoverShield::fadeOverlays() {
    overlayPending_ = false;
    // Moves the views out of overlays_, so an overlay shown during the fade is tracked separately
    // and the delayed removal below touches only the old views.
    auto fading = std::exchange(overlays_, {});
    for (const auto view : fading) deps_.server->animateAlpha(view, 0, fadeSeconds);
    const auto fade = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(fadeSeconds));
    after(weak_from_this(), deps_.main, clock_, fade, [fading](HostPrivacyCoverShield& shield) {
        for (const auto view : fading) shield.deps_.server->removeView(view);
    });
}

void HostPrivacyCoverShield::removeOverlays() {
    overlayPending_ = false;
    // Invalidates the pending fade and any redraw loop, which would otherwise act on the next
    // overlay.
    ++overlayGeneration_;
    for (const auto view : overlays_) deps_.server->removeView(view);
    overlays_.clear();
}

void HostPrivacyCoverShield::remove() {
    // Overlay views go first, while the panels that hold them still exist.
    removeOverlays();
    // Retires the sleeping loop, and clearing the flag lets the next reveal() start a new one.
    ++levelGeneration_;
    levelTimerRunning_ = false;
    suspectDisplays_.clear();
    for (const auto& [display, panel] : panels_) {
        deps_.server->orderOut(panel);
        deps_.server->destroy(panel);
    }
    panels_.clear();
    hints_.clear();
    stagedScreens_.clear();
    screenChangePending_ = false;
    // A screen change still waiting to settle is cancelled, so it cannot act on covers staged
    // later.
    ++screenChangeGeneration_;
    screenObserver_.reset();
}

}  // namespace lumorra::host
