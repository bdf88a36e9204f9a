/*
 * Shows a bar with action buttons on the first screen and a border around each screen while an
 * agent is in control. The public coroutines hand their work to deps_.main, where the methods
 * ending in Here use the shared windows, reason and callbacks. showHere builds and fades in the
 * windows, updateHere changes the text and border strength, and hideHere fades them out and
 * destroys them. While they exist, their window numbers are registered with
 * HostCaptureExclusionRegistry, and blockedRects reports the area of the bar.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicator.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentInputMark.h"
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"

#include <utility>
#include <variant>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

using Policy = HostAgentIndicatorPolicy;
using platform::PlatformRect;

// Between the screens' top-left coordinates and the bottom-left ones the bar's rules use; the flip is
// its own inverse.
PlatformRect flipped(const PlatformRect& rect, double primaryHeight) {
    // With a primary height of 900, y 10 and height 50 give 840, and applying it again gives 10.
    const HostRect global = Policy::globalRect(rect, primaryHeight);
    return {global.x, global.y, global.width, global.height};
}

// The bar's start and end of its slide: its own height and 16 points above where it rests.
PlatformRect raised(PlatformRect frame) {
    // y grows downwards in these coordinates, so subtracting moves the bar up.
    frame.y -= frame.height + 16;
    return frame;
}

}  // namespace

std::shared_ptr<HostAgentIndicator> HostAgentIndicator::create(Dependencies dependencies, std::optional<std::string> locale) {
    // The object has to be owned by a shared_ptr, because the public calls use shared_from_this,
    // which throws otherwise.
    return std::shared_ptr<HostAgentIndicator>(new HostAgentIndicator(std::move(dependencies), std::move(locale)));
}

std::shared_ptr<HostAgentIndicator> HostAgentIndicator::create(Dependencies dependencies, bool zh) {
    return create(std::move(dependencies), std::string(protocol::LumorraLocale::legacyLanguage(zh)));
}

HostAgentIndicator::HostAgentIndicator(Dependencies dependencies, std::optional<std::string> locale)
    : deps_(std::move(dependencies)), preferredLocale_(std::move(locale)) {}

std::string HostAgentIndicator::locale() const {
    if (preferredLocale_) return *preferredLocale_;
    // Without a fixed locale the language is worked out afresh on each call, so an update may use
    // a different one than the show before it.
    return std::string(protocol::LumorraLocale::current(deps_.languages));
}

asio::awaitable<bool> HostAgentIndicator::show(protocol::AgentControlState state, std::string reason,
                                               std::function<void()> onResume, std::function<void()> onStop) {
    auto self = shared_from_this();
    // self keeps the indicator alive until the work on deps_.main is done. showHere takes its
    // arguments by value, so its coroutine has its own copies across each suspension.
    auto op = [self, state = std::move(state), reason = std::move(reason), onResume = std::move(onResume),
               onStop = std::move(onStop)]() { return self->showHere(state, reason, onResume, onStop); };
    co_return co_await core::call(deps_.main, std::move(op));
}

asio::awaitable<void> HostAgentIndicator::update(protocol::AgentControlState state) {
    auto self = shared_from_this();
    auto op = [self, state = std::move(state)]() { return self->updateHere(state); };
    co_await core::call(deps_.main, std::move(op));
}

asio::awaitable<void> HostAgentIndicator::hide() {
    auto self = shared_from_this();
    auto op = [self]() { return self->hideHere(); };
    co_await core::call(deps_.main, std::move(op));
}

asio::awaitable<std::vector<HostRect>> HostAgentIndicator::blockedRects() {
    auto self = shared_from_this();
    // blockedRectsHere is an ordinary function, so this lambda is itself a coroutine that wraps
    // the result as an awaitable.
    auto op = [self]() -> asio::awaitable<std::vector<HostRect>> { co_return self->blockedRectsHere(); };
    co_return co_await core::call(deps_.main, std::move(op));
}

asio::awaitable<bool> HostAgentIndicator::showHere(protocol::AgentControlState state, std::string reason,
                                                   std::function<void()> onResume, std::function<void()> onStop) {
    // Stored before the checks below, so a show on an open bar also replaces its reason and
    // callbacks. updateHere then reads the new reason_.
    reason_ = std::move(reason);
    onResume_ = std::move(onResume);
    onStop_ = std::move(onStop);
    auto& server = *deps_.server;
    const auto screens = server.screens();
    if (screens.empty()) co_return false;
    if (bar_) {
        co_await updateHere(std::move(state));
        co_return true;
    }

    // The bar rests on the first screen and stays there whatever the screens do later.
    const double primaryHeight = screens.front().frame.height;
    // barFrame_ is kept in bottom-left coordinates, while the window server gets the flipped
    // finalFrame. Mixing the two would put the bar at the wrong end of the screen.
    barFrame_ = Policy::barFrame(flipped(screens.front().frame, primaryHeight),
                                 flipped(server.visibleFrame(screens.front()), primaryHeight));
    const PlatformRect finalFrame = flipped(barFrame_, primaryHeight);
    const auto panel = server.createClickablePanel(barTitle, finalFrame);
    auto view = HostAgentBarView::create(deps_.server, panel, finalFrame.width);
    // The indicator owns the view and the view holds this callback, so a strong pointer here would
    // keep both alive for good.
    std::weak_ptr<HostAgentIndicator> weak = weak_from_this();
    view->setOnAction([weak](Policy::Action action, std::int64_t userData) {
        if (auto self = weak.lock()) self->perform(action, userData);
    });
    const bool reduceMotion = server.reduceMotion();
    const std::string language = locale();
    view->apply(Policy::copy(state, reason_, language), language, false, reduceMotion);
    // Set before the first co_await, so a show that arrives during the slide updates this bar
    // instead of building a second one.
    bar_ = panel;
    barView_ = view;

    for (const auto& screen : screens) borders_.push_back(makeBorder(screen));
    forEachBorder([&](auto side) {
        // Made transparent before coming to the front, so the borders don't flash at full strength
        // ahead of their fade.
        server.setAlpha(side, 0);
        server.orderFront(side);
    });
    // With reduced motion the bar starts where it will rest and just fades in; otherwise it slides
    // down from above.
    server.setFrame(panel, reduceMotion ? finalFrame : raised(finalFrame));
    server.setAlpha(panel, 0);
    server.orderFront(panel);
    // Needs bar_ and borders_ filled in, and runs while the windows are still transparent, so they
    // are registered before they can be seen.
    registerExclusions();

    co_await animate(reduceMotion ? 0.2 : 0.4, [this, panel, finalFrame] {
        deps_.server->setFrame(panel, finalFrame);
        deps_.server->setAlpha(panel, 1);
    });
    // The borders wait for the bar, so show returns after both animations: about 0.7 seconds, or
    // 0.5 with reduced motion.
    co_await animate(0.3, [this] { forEachBorder([this](auto side) { deps_.server->setAlpha(side, 1); }); });
    co_return true;
}

asio::awaitable<void> HostAgentIndicator::updateHere(protocol::AgentControlState state) {
    const std::string language = locale();
    const auto copy = Policy::copy(state, reason_, language);
    // There is no view before the first show or after a hide; the animation below then finds no
    // borders and changes nothing.
    if (barView_) barView_->apply(copy, language, true, deps_.server->reduceMotion());
    // The borders are painted amber in makeBorder whatever the state. An amber state, which is
    // paused or waiting for a person, dims them to 0.8.
    const double alpha = copy.tint == Policy::Tint::amber ? 0.8 : 1.0;
    co_await animate(0.2, [this, alpha] { forEachBorder([this, alpha](auto side) { deps_.server->setAlpha(side, alpha); }); });
}

asio::awaitable<void> HostAgentIndicator::hideHere() {
    if (!bar_) co_return;
    auto& server = *deps_.server;
    // Kept for the comparison after the fade. If two hides overlap, the first to finish empties
    // bar_, and the second then stops instead of destroying the same windows twice.
    const auto panel = *bar_;
    const bool reduceMotion = server.reduceMotion();
    co_await animate(reduceMotion ? 0.2 : 0.4, [this, panel, reduceMotion] {
        // The frame comes from the window server and is already in top-left coordinates, so it is
        // raised without a flip.
        if (!reduceMotion) deps_.server->setFrame(panel, raised(deps_.server->frame(panel)));
        deps_.server->setAlpha(panel, 0);
        forEachBorder([this](auto side) { deps_.server->setAlpha(side, 0); });
    });
    // A show may have come in during the fade; only the windows this hide began with go.
    if (bar_ != panel) co_return;
    server.orderOut(panel);
    forEachBorder([&](auto side) { server.orderOut(side); });
    // The view was built on the panel, so it is released before the panel is destroyed.
    barView_.reset();
    server.destroy(panel);
    forEachBorder([&](auto side) { server.destroy(side); });
    borders_.clear();
    bar_.reset();
    // Dropping the callbacks releases whatever they captured, and perform does nothing until the
    // next show sets them.
    onResume_ = nullptr;
    onStop_ = nullptr;
    HostCaptureExclusionRegistry::shared().set({}, HostCaptureExclusionRegistry::agentIndicatorOwner);
}

std::vector<HostRect> HostAgentIndicator::blockedRectsHere() const {
    if (!bar_) return {};
    const auto screens = deps_.server->screens();
    if (screens.empty()) return {};
    // Adds a margin of 4 points on each side, so a width of 400 becomes 408. The margin is even,
    // so it can be added before the flip to top-left coordinates.
    const PlatformRect grown{barFrame_.x - 4, barFrame_.y - 4, barFrame_.width + 8, barFrame_.height + 8};
    return {Policy::globalRect(grown, screens.front().frame.height)};
}

void HostAgentIndicator::perform(Policy::Action action, std::int64_t userData) {
    // The agent must not stop or resume itself through the bar.
    if (userData == HostAgentInputMark) return;
    const auto& run = action == Policy::Action::stop ? onStop_ : onResume_;
    if (run) run();
}

std::array<platform::CoverWindowServer::Panel, 4> HostAgentIndicator::makeBorder(const platform::CoverScreen& screen) {
    auto& server = *deps_.server;
    const auto& f = screen.frame;
    const double w = borderWidth;
    // The vertical strips leave out the corners that the horizontal ones cover; an overlap would
    // look stronger there when the borders are translucent. With w 4, a screen 800 high gets
    // vertical strips of 792.
    const std::array<PlatformRect, 4> sides = {
        PlatformRect{f.x, f.y, f.width, w},
        PlatformRect{f.x, f.y + f.height - w, f.width, w},
        PlatformRect{f.x, f.y + w, w, f.height - 2 * w},
        PlatformRect{f.x + f.width - w, f.y + w, w, f.height - 2 * w},
    };
    std::array<platform::CoverWindowServer::Panel, 4> panels{};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        panels[i] = server.createPanel(borderTitle, sides[i]);
        server.setBackground(panels[i], HostAgentBarView::amber);
    }
    return panels;
}

void HostAgentIndicator::registerExclusions() {
    HostCaptureExclusionRegistry::WindowIDs ids;
    const auto add = [&](platform::CoverWindowServer::Panel panel) {
        const std::int64_t number = deps_.server->windowNumber(panel);
        // Numbers that don't fit are skipped, since a cut-off value could name some other window.
        if (number >= 1 && number <= std::int64_t(UINT32_MAX)) ids.insert(static_cast<std::uint32_t>(number));
    };
    if (bar_) add(*bar_);
    forEachBorder(add);
    HostCaptureExclusionRegistry::shared().set(std::move(ids), HostCaptureExclusionRegistry::agentIndicatorOwner);
}

asio::awaitable<void> HostAgentIndicator::animate(double seconds, std::function<void()> changes) {
    // Shared with the completion handler, so the promise lives until both sides are done with it.
    // The coroutine resumes once the window server reports the end of the animation.
    auto done = std::make_shared<core::Promise<std::monostate>>();
    deps_.server->animate(seconds, changes, [done] { done->setValue(std::monostate{}); });
    co_await done->get();
}

}  // namespace lumorra::host
