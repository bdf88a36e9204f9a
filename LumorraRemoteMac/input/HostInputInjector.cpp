/*
 * Turns remote input events into posted host events for one connection generation and one display
 * at a time. begin() installs a connection and releases what the previous one held, apply() checks
 * an event against the generation and sequence fences and sends it down the move, button, key,
 * text or scroll path, and stop() clears the connection. The work runs on the actor's strand, but
 * other calls can run during a wait, so the held sets are updated before the first one. Those sets
 * absorb repeated presses and stray releases and tell what must be let go later.
 */
#include "LumorraRemoteMac/input/HostInputInjector.h"

#include "LumorraRemoteMac/input/HostEventPoster.h"
#include "LumorraRemoteMac/input/HostInputError.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;
using protocol::RemotePointerButton;
using protocol::RemotePointerDelta;

namespace {

// applyButton() rejects any other button as invalid, while shouldHoldBack() does not wait for one.
bool isKnownButton(const RemotePointerButton& button) {
    return button == RemotePointerButton::left() || button == RemotePointerButton::middle() ||
           button == RemotePointerButton::right();
}

// Scroll is not named here, so it passes only as a motion kind and is then fenced with the
// motions.
bool isInjectable(const RemoteInputKind& kind) {
    return kind.isMotion() || kind == RemoteInputKind::button() || kind == RemoteInputKind::keyboard() ||
           kind == RemoteInputKind::text() || kind == RemoteInputKind::releasedState();
}

bool contains(const std::vector<RemotePointerButton>& buttons, const RemotePointerButton& button) {
    return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

// The right and bottom edges are outside: with x 0 and width 1440, 1439.5 is inside and 1440 is
// not.
bool inside(const HostRect& frame, HostPoint p) {
    return frame.x <= p.x && p.x < frame.x + frame.width && frame.y <= p.y && p.y < frame.y + frame.height;
}

// Normalised fractions when both are given, else display pixels.
HostPoint mapPosition(const RemoteInputEvent& event, const HostDisplayGeometry& display) {
    std::optional<HostPoint> point;
    if (event.normalizedX && event.normalizedY)
        point = display.absolutePoint(HostDisplayGeometry::Normalized{*event.normalizedX, *event.normalizedY});
    else if (event.positionX && event.positionY)
        point = display.absolutePoint(HostDisplayGeometry::Pixels{*event.positionX, *event.positionY});
    // Reached when neither coordinate pair is complete, or when the display yields no point for
    // the given one.
    if (!point) throw HostInputError::invalidEvent();
    return *point;
}

HostPostedEvent moveOrDrag(const std::optional<RemotePointerButton>& dragButton, HostPoint target) {
    if (dragButton) return {HostPostedEvent::Drag{*dragButton, target}};
    return {HostPostedEvent::Move{target}};
}

}  // namespace

std::shared_ptr<HostInputInjector> HostInputInjector::create(asio::any_io_executor pool,
                                                             std::shared_ptr<HostEventPosting> poster) {
    return std::make_shared<HostInputInjector>(std::move(pool), std::move(poster));
}

std::shared_ptr<HostInputInjector> HostInputInjector::agentControl(asio::any_io_executor pool,
                                                                   std::shared_ptr<platform::InputEventSink> sink,
                                                                   std::shared_ptr<platform::WindowServer> windowServer,
                                                                   const core::Clock& clock) {
    // The poster gets a copy of the executor, because the injector still needs it on the next
    // line.
    auto poster = HostEventPoster::create(pool, std::move(sink), std::move(windowServer),
                                          HostEventPoster::agentControlMark, clock);
    return create(std::move(pool), std::move(poster));
}

HostInputInjector::HostInputInjector(asio::any_io_executor pool, std::shared_ptr<HostEventPosting> poster)
    : Actor(std::move(pool)), poster_(std::move(poster)) {}

asio::awaitable<void> HostInputInjector::begin(RemoteConnectionGeneration generation, HostDisplayGeometry display) {
    return onStrand([self = shared_from_this(), generation = std::move(generation),
                     display = std::move(display)]() -> asio::awaitable<void> {
        // The new connection is in place before the first wait, so its events are fenced afresh even
        // while the old one's releases are still being posted.
        HeldInput held = self->takeHeldInput();
        self->generation_ = generation;
        self->display_ = display;
        // The fences start empty, so a new connection may begin at any sequence number, even below
        // the last one of the old connection.
        self->lastMotionSequence_.reset();
        self->lastMotionTotals_.reset();
        self->lastReliableSequence_.reset();
        co_await self->release(held);
        // Called for its side effect: a pointer outside the display is moved to its centre.
        co_await self->pointerOnDisplay(display);
    });
}

asio::awaitable<void> HostInputInjector::stop() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        HeldInput held = self->takeHeldInput();
        self->generation_.reset();
        self->display_.reset();
        self->lastMotionSequence_.reset();
        self->lastMotionTotals_.reset();
        self->lastReliableSequence_.reset();
        co_await self->release(held);
    });
}

asio::awaitable<std::optional<protocol::RemoteCursorState>> HostInputInjector::currentCursorState() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::optional<protocol::RemoteCursorState>> {
        // An exhausted counter ends the reports; wrapping to zero would break the rising order.
        if (!self->display_ || self->cursorSequence_ == std::numeric_limits<std::uint64_t>::max())
            co_return std::nullopt;
        const HostDisplayGeometry display = *self->display_;
        // Taken before the wait, so that overlapping calls get different numbers. begin() and
        // stop() leave the counter alone, so it keeps rising from one connection to the next.
        const std::uint64_t sequence = ++self->cursorSequence_;
        const HostPoint position = co_await self->poster_->pointerLocation();
        co_return display.cursorState(position, sequence);
    });
}

asio::awaitable<bool> HostInputInjector::apply(RemoteInputEvent event, RemoteConnectionGeneration generation) {
    // Called once, so the event moves on instead of being copied.
    return onStrand([self = shared_from_this(), event = std::move(event),
                     generation = std::move(generation)]() mutable -> asio::awaitable<bool> {
        return self->applyOnStrand(std::move(event), std::move(generation));
    });
}

// Returns false for an event that is stale or belongs to another connection, and throws for a
// malformed one. True means accepted, which includes repeats that post nothing and motions that
// are held back.
asio::awaitable<bool> HostInputInjector::applyOnStrand(RemoteInputEvent event, RemoteConnectionGeneration generation) {
    if (!generation_ || *generation_ != generation) co_return false;
    if (!display_) co_return false;
    try {
        event.validate();
    } catch (const std::exception&) {
        throw HostInputError::invalidEvent();
    }
    if (!isInjectable(event.kind)) throw HostInputError::invalidEvent();
    // This kind must also name the generation inside the event itself, since it lets go of
    // everything held.
    if (event.kind == RemoteInputKind::releasedState() &&
        (!event.generation || *event.generation != generation.rawValue))
        co_return false;

    // Motions and reliable events are fenced apart, so motion 12 does not block button 11. Within
    // one group an equal or lower sequence is dropped.
    std::optional<std::uint64_t>& fence = event.kind.isMotion() ? lastMotionSequence_ : lastReliableSequence_;
    if (fence && *fence >= event.sequence) co_return false;
    fence = event.sequence;  // also for an event that fails below

    // A copy: a display switch may replace the stored one while this call waits.
    const HostDisplayGeometry display = *display_;
    const RemoteInputKind& kind = event.kind;
    if (kind == RemoteInputKind::pointerMove() || kind == RemoteInputKind::pointerAbsolute()) {
        const bool relative = kind == RemoteInputKind::pointerMove();
        if (relative ? !(event.deltaX && event.deltaY) : !(event.positionX && event.positionY))
            throw HostInputError::invalidEvent();
        // The motion shows a button as pressed whose press has not arrived yet. Only the newest
        // such motion is kept; it waits for applyButton() to replay or drop it.
        if (shouldHoldBack(event)) {
            pendingPressedMotion_ = std::move(event);
            co_return true;
        }
        // Worked out first, because moving the event into the plan takes its list of pressed
        // buttons along.
        auto drag = dragButton(event);
        const PlannedMove planned{std::move(event), relative, false, std::move(drag)};
        co_await applyMove(planned, display);
        co_return true;
    }
    if (kind == RemoteInputKind::button()) co_return co_await applyButton(event, display);
    if (kind == RemoteInputKind::keyboard()) co_return co_await applyKey(event);
    if (kind == RemoteInputKind::text()) {
        if (!event.text) throw HostInputError::invalidEvent();
        HostPostedEvent text{HostPostedEvent::Text{*event.text}};
        co_await poster_->post(std::move(text));
        co_return true;
    }
    if (kind == RemoteInputKind::scroll()) {
        if (!(event.deltaX && event.deltaY)) throw HostInputError::invalidEvent();
        HostPostedEvent scroll{HostPostedEvent::Scroll{*event.deltaX, *event.deltaY, event.scrollUnit}};
        co_await poster_->post(std::move(scroll));
        co_return true;
    }
    // "input.releasedState"
    const HeldInput held = takeHeldInput();
    co_await release(held);
    co_return true;
}

// Updates the held set first and posts only on a real change of state. A press is posted as a move
// to the point, then the button down, then any motion that was waiting for it; a release is posted
// as the button up alone.
asio::awaitable<bool> HostInputInjector::applyButton(const RemoteInputEvent& event, const HostDisplayGeometry& display) {
    if (!event.button || !isKnownButton(*event.button) || !event.isDown) throw HostInputError::invalidEvent();
    const RemotePointerButton button = *event.button;
    const bool isDown = *event.isDown;
    // Mapped before the held-set check: an unmappable position is invalid even for a repeated press.
    std::optional<HostPoint> target;
    if (event.positionX && event.positionY) target = mapPosition(event, display);

    // Only a press or release of a button that the waiting motion lists may settle that motion.
    const bool claimsThis = pendingPressedMotion_ && contains(pendingPressedMotion_->pressedButtons, button);
    if (!isDown) {
        // The reliable channel is ordered: after this release the press a held motion waits for can only
        // belong to a later gesture, so the motion goes even when the release itself is absorbed.
        if (claimsThis) pendingPressedMotion_.reset();
        // A release of a button that is not held is accepted without posting anything.
        if (heldButtons_.erase(button) == 0) co_return true;
    } else if (!heldButtons_.insert(button).second) {
        co_return true;
    }
    // Taken out now, so that no other call can replay or drop it while this one waits.
    std::optional<PlannedMove> replay;
    if (isDown && claimsThis) {
        RemoteInputEvent held = std::move(*pendingPressedMotion_);
        // Moving from the optional's value leaves the optional engaged, so it must be emptied
        // explicitly.
        pendingPressedMotion_.reset();
        // The button joined the held set above, so the lookup finds a held button and the replay
        // becomes a drag.
        auto drag = dragButton(held);
        const bool relative = held.kind == RemoteInputKind::pointerMove();
        replay = PlannedMove{std::move(held), relative, true, std::move(drag)};
    }

    HostPoint point;
    if (target)
        point = *target;
    else
        point = co_await pointerOnDisplay(display);
    if (isDown) {
        // Puts the pointer in place before the button goes down there.
        HostPostedEvent moveThere{HostPostedEvent::Move{point}};
        co_await poster_->post(std::move(moveThere));
    }
    // A missing count or a count of 1 gives a plain button event; from 2 upwards the count is
    // passed on.
    HostPostedEvent posted = event.clickCount && *event.clickCount >= 2
                                 ? HostPostedEvent{HostPostedEvent::ButtonClick{button, isDown, point, *event.clickCount}}
                                 : HostPostedEvent{HostPostedEvent::Button{button, isDown, point}};
    co_await poster_->post(std::move(posted));
    // Posted after the press, as a drag must not come before its button down.
    if (replay) co_await applyMove(*replay, display);
    co_return true;
}

asio::awaitable<bool> HostInputInjector::applyKey(const RemoteInputEvent& event) {
    if (!event.keyCode || !event.isDown) throw HostInputError::invalidEvent();
    const std::uint16_t code = *event.keyCode;
    if (*event.isDown) {
        // A repeated down for a held key is accepted but not posted.
        if (!heldKeys_.insert(code).second) co_return true;
        HostPostedEvent down{HostPostedEvent::Key{code, true, event.modifiers}};
        co_await poster_->post(std::move(down));
        co_return true;
    }
    // Erased before the emptiness test below. With two keys held, the first up keeps the event's
    // modifiers and the second, which empties the set, sends none.
    if (heldKeys_.erase(code) == 0) co_return true;
    // The last key up carries no modifiers, so nothing stays latched on the host.
    const protocol::RemoteKeyModifiers modifiers = heldKeys_.empty() ? protocol::RemoteKeyModifiers{} : event.modifiers;
    HostPostedEvent up{HostPostedEvent::Key{code, false, modifiers}};
    co_await poster_->post(std::move(up));
    co_return true;
}

// Posts one pointer move, as a drag if a button is held. An absolute move is mapped directly; a
// relative one is added to the current pointer position and kept within the display frame.
asio::awaitable<void> HostInputInjector::applyMove(const PlannedMove& move, const HostDisplayGeometry& display) {
    const RemoteInputEvent& event = move.event;
    if (!move.relative) {
        HostPostedEvent posted = moveOrDrag(move.dragButton, mapPosition(event, display));
        co_await poster_->post(std::move(posted));
        co_return;
    }
    if (!(event.deltaX && event.deltaY)) throw HostInputError::invalidEvent();
    double dx = *event.deltaX;
    double dy = *event.deltaY;
    std::optional<RemotePointerDelta> totals;
    if (event.motionX && event.motionY) {
        totals = RemotePointerDelta{*event.motionX, *event.motionY};
        if (lastMotionTotals_) {
            // Running totals make up for motions that never arrived: with 100 stored and 130
            // received, the pointer moves by 30 even if the event's own delta is 10.
            dx = totals->dx - lastMotionTotals_->dx;
            dy = totals->dy - lastMotionTotals_->dy;
        } else if (move.useCumulativeBaseline) {
            // A replayed motion may have overwritten earlier held ones, whose deltas would be
            // lost. With no stored totals it therefore covers the whole total, while an ordinary
            // motion keeps its own delta.
            dx = totals->dx;
            dy = totals->dy;
        }
    }
    const HostPoint current = co_await pointerOnDisplay(display);
    const HostRect& frame = display.framePoints;
    // Deltas come in display pixels and the frame is in points: 2880 pixels across 1440 points
    // give 0.5, so a delta of 10 moves 5 points. The lower bound of 1 avoids a division by zero.
    const double scaleX = frame.width / static_cast<double>(std::max<std::int64_t>(display.pixelWidth, 1));
    const double scaleY = frame.height / static_cast<double>(std::max<std::int64_t>(display.pixelHeight, 1));
    const HostPoint target{std::clamp(current.x + dx * scaleX, frame.x, frame.x + frame.width),
                           std::clamp(current.y + dy * scaleY, frame.y, frame.y + frame.height)};
    HostPostedEvent posted = moveOrDrag(move.dragButton, target);
    co_await poster_->post(std::move(posted));
    // Stored only after the post succeeds, so the next motion with totals also covers the distance
    // of a failed one. An event without totals clears the baseline.
    lastMotionTotals_ = totals;
}

// True when the motion lists a known pressed button, none of its buttons is held here, and its
// sequence is above the last reliable one, so the press may still be on its way. With the last
// reliable event at 7, motion 9 waits; with it at 10, the motion goes out at once as a plain move.
bool HostInputInjector::shouldHoldBack(const RemoteInputEvent& event) const {
    const auto& pressed = event.pressedButtons;
    if (std::none_of(pressed.begin(), pressed.end(), isKnownButton)) return false;
    if (std::any_of(pressed.begin(), pressed.end(), [&](const auto& b) { return heldButtons_.contains(b); }))
        return false;
    return !lastReliableSequence_ || *lastReliableSequence_ < event.sequence;
}

// The order of the event's list decides when several of its buttons are held.
std::optional<RemotePointerButton> HostInputInjector::dragButton(const RemoteInputEvent& event) const {
    for (const auto& button : event.pressedButtons)
        if (heldButtons_.contains(button)) return button;
    return std::nullopt;
}

// Copies and clears in one step without waiting, so that two overlapping calls cannot both release
// the same input. A held-back motion is discarded with it.
HostInputInjector::HeldInput HostInputInjector::takeHeldInput() {
    HeldInput held{{heldButtons_.begin(), heldButtons_.end()}, {heldKeys_.begin(), heldKeys_.end()}};
    heldButtons_.clear();
    heldKeys_.clear();
    pendingPressedMotion_.reset();
    return held;
}

asio::awaitable<void> HostInputInjector::release(const HeldInput& held) {
    // One location serves all button releases, so they are posted where the pointer already is.
    const HostPoint p = co_await poster_->pointerLocation();
    // Every release is tried; a failed one must not keep the others held.
    for (const auto& button : held.buttons) {
        try {
            HostPostedEvent up{HostPostedEvent::Button{button, false, p}};
            co_await poster_->post(std::move(up));
        } catch (const std::exception&) {
        }
    }
    for (const std::uint16_t code : held.keys) {
        try {
            // Sent without modifiers, so that none is carried over from the ended input.
            HostPostedEvent up{HostPostedEvent::Key{code, false, {}}};
            co_await poster_->post(std::move(up));
        } catch (const std::exception&) {
        }
    }
}

// Gives the starting point for relative moves and for buttons without a position. A pointer that
// is elsewhere is sent to the centre of the display.
asio::awaitable<HostPoint> HostInputInjector::pointerOnDisplay(const HostDisplayGeometry& display) {
    const HostPoint p = co_await poster_->pointerLocation();
    const HostRect& frame = display.framePoints;
    if (inside(frame, p)) co_return p;
    const HostPoint centre{frame.x + frame.width * 0.5, frame.y + frame.height * 0.5};
    try {
        HostPostedEvent toCentre{HostPostedEvent::Move{centre}};
        co_await poster_->post(std::move(toCentre));
    } catch (const std::exception&) {
    }
    // Returned even if the move failed, so the caller still works from a point on the display.
    co_return centre;
}

}  // namespace lumorra::host
