/*
 * Turns one agent action, with positions in pixels of a captured frame, into an ordered list of
 * remote input events in display points. events() chooses by the kind of action. Positions pass
 * through target(), which checks and converts them, and absolute() and button() then add the same
 * place as a fraction of the display. Keys and text take their own path through keyEvents() and
 * chunks(). An action that is refused throws before its first call to next(), so it yields no
 * partial list of events.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentActionMapper.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentActionError.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentKeyCodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace lumorra::host {

using protocol::AgentControlAction;
using protocol::AgentControlButton;
using protocol::AgentControlModifier;
using protocol::RemoteInputEvent;
using protocol::RemoteKeyModifiers;
using protocol::RemotePointerButton;

namespace {

// The right and bottom edges are excluded: a rectangle at 0 with width 100 holds 0 and 99.9 but
// not 100. An empty rectangle holds nothing.
bool contains(const HostRect& r, double x, double y) {
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

RemotePointerButton pointerButton(AgentControlButton button) {
    switch (button) {
        case AgentControlButton::left: return RemotePointerButton::left();
        case AgentControlButton::right: return RemotePointerButton::right();
        case AgentControlButton::middle: return RemotePointerButton::middle();
    }
    return RemotePointerButton::left();
}

struct Normalized {
    double x;
    double y;
};

// Divides by the display's size. A point from target() guarantees that neither side is zero,
// because contains() accepts nothing in an empty rectangle.
Normalized normalized(HostPoint p, const HostDisplayGeometry& display) {
    const HostRect& f = display.framePoints;
    return {(p.x - f.x) / f.width, (p.y - f.y) / f.height};
}

}  // namespace

HostPoint HostAgentActionMapper::target(double x, double y, const HostAgentFrame& frame,
                                        const HostDisplayGeometry& display) {
    using Fault = HostAgentActionFault;
    // NaN fails every comparison, so it has to be caught by isfinite(). In a frame 1280 wide,
    // 1279.5 passes and 1280 does not.
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= static_cast<double>(frame.width) ||
        y >= static_cast<double>(frame.height)) {
        throw HostAgentActionError(Fault::outsideDisplay);
    }
    // Blocked rectangles are in frame pixels, so they are tested against x and y before the
    // conversion.
    if (std::any_of(frame.blockedRects.begin(), frame.blockedRects.end(),
                    [&](const HostRect& r) { return contains(r, x, y); })) {
        throw HostAgentActionError(Fault::blockedByIndicator);
    }
    const HostRect& f = display.framePoints;
    const HostPoint p{f.x + frame.pointsPerPixel * x, f.y + frame.pointsPerPixel * y};
    // Frame and display geometry arrive separately, so a pixel inside the frame can still land
    // outside the display if the two do not match.
    if (!contains(f, p.x, p.y)) throw HostAgentActionError(Fault::outsideDisplay);
    return p;
}

// `pressed` names the buttons held during the move; a drag passes the left one. Only the fractions
// are capped, while the point itself is passed on as it is.
RemoteInputEvent HostAgentActionMapper::absolute(HostPoint at, const HostDisplayGeometry& display,
                                                 std::vector<RemotePointerButton> pressed) {
    const Normalized n = normalized(at, display);
    return RemoteInputEvent::pointerAbsolute(next(), at.x, at.y, std::min(n.x, 1.0), std::min(n.y, 1.0),
                                             std::move(pressed));
}

RemoteInputEvent HostAgentActionMapper::button(AgentControlButton button, bool down, HostPoint at,
                                               const HostDisplayGeometry& display,
                                               std::optional<std::uint8_t> clickCount) {
    const Normalized n = normalized(at, display);
    return RemoteInputEvent::pointerButton(next(), pointerButton(button), down, at.x, at.y, std::clamp(n.x, 0.0, 1.0),
                                           std::clamp(n.y, 0.0, 1.0), clickCount);
}

std::vector<RemoteInputEvent> HostAgentActionMapper::events(const AgentControlAction& action,
                                                            const HostAgentFrame& frame,
                                                            const HostDisplayGeometry& display) {
    return std::visit(
        [&](const auto& kind) -> std::vector<RemoteInputEvent> {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, AgentControlAction::Move>) {
                return {absolute(target(kind.x, kind.y, frame, display), display)};
            } else if constexpr (std::is_same_v<T, AgentControlAction::Click>) {
                const HostPoint p = target(kind.x, kind.y, frame, display);
                // The pointer moves to the spot before the press. A braced list is evaluated left
                // to right, so the calls to next() follow the order of the events.
                std::vector<RemoteInputEvent> out{absolute(p, display), button(kind.button, true, p, display),
                                                  button(kind.button, false, p, display)};
                // Any count above 1 adds one more press and release, both marked with click count
                // 2, for five events in all.
                if (kind.count > 1) {
                    out.push_back(button(kind.button, true, p, display, 2));
                    out.push_back(button(kind.button, false, p, display, 2));
                }
                return out;
            } else if constexpr (std::is_same_v<T, AgentControlAction::Drag>) {
                // Nine points in eighths of the way: from 100 to 180 they are 100, 110 and so on
                // up to 180. All are checked before an event is built, so a drag with one of them
                // on a blocked rectangle throws instead of leaving the button down halfway.
                std::array<HostPoint, 9> points;
                for (int k = 0; k <= 8; ++k) {
                    const double x = kind.from.x + (kind.to.x - kind.from.x) * k / 8;
                    const double y = kind.from.y + (kind.to.y - kind.from.y) * k / 8;
                    points[static_cast<std::size_t>(k)] = target(x, y, frame, display);
                }
                std::vector<RemoteInputEvent> out{absolute(points[0], display),
                                                  button(AgentControlButton::left, true, points[0], display)};
                // The moves carry the left button as held. Together with the first move, the press
                // and the release this makes eleven events.
                for (std::size_t k = 1; k <= 8; ++k) out.push_back(absolute(points[k], display, {RemotePointerButton::left()}));
                out.push_back(button(AgentControlButton::left, false, points[8], display));
                return out;
            } else if constexpr (std::is_same_v<T, AgentControlAction::Scroll>) {
                const HostPoint p = target(kind.x, kind.y, frame, display);
                // The scroll event carries no position, so the pointer has to be moved there
                // first.
                std::vector<RemoteInputEvent> out{absolute(p, display)};
                out.push_back(RemoteInputEvent::scroll(next(), kind.dx, kind.dy, std::string("pixel")));
                return out;
            } else if constexpr (std::is_same_v<T, AgentControlAction::Type>) {
                std::vector<RemoteInputEvent> out;
                // Empty text gives no chunks and so no events.
                for (std::string& chunk : chunks(kind.text)) out.push_back(RemoteInputEvent::keyboardText(next(), std::move(chunk)));
                return out;
            } else if constexpr (std::is_same_v<T, AgentControlAction::Key>) {
                return keyEvents(kind.key, kind.modifiers);
            } else {
                // Kinds of action not handled above produce no events.
                return {};
            }
        },
        action.kind);
}

// A key with a code of its own is pressed by that code. Otherwise it must be a single character,
// which is typed as text, or pressed by its shortcut code if command, control or option is held.
std::vector<RemoteInputEvent> HostAgentActionMapper::keyEvents(const std::string& key,
                                                               const std::vector<AgentControlModifier>& modifiers) {
    RemoteKeyModifiers bits = flags(modifiers);
    std::optional<std::uint16_t> code = HostAgentKeyCodes::code(key);
    if (!code) {
        // Counts characters as the user sees them, not bytes, so an accented letter of several
        // bytes still passes.
        if (core::graphemeCount(key) != 1) throw HostAgentActionError(HostAgentActionFault::invalidAction);
        const RemoteKeyModifiers shortcut{RemoteKeyModifiers::command(), RemoteKeyModifiers::control(),
                                          RemoteKeyModifiers::option()};
        // Shift alone does not change the character typed.
        if (bits.isDisjoint(shortcut)) return {RemoteInputEvent::keyboardText(next(), key)};
        std::string lower = key;
        // Looks up a capital by its small letter and adds shift: command with "S" becomes the code
        // for "s" with command and shift. Only A to Z are changed.
        const bool upper = key.size() == 1 && key.front() >= 'A' && key.front() <= 'Z';
        if (upper) lower.front() = static_cast<char>(key.front() - 'A' + 'a');
        code = HostAgentKeyCodes::shortcutCode(lower);
        if (!code) throw HostAgentActionError(HostAgentActionFault::invalidAction);
        if (upper) bits |= RemoteKeyModifiers::shift();
    }
    std::vector<RemoteInputEvent> out;
    out.push_back(RemoteInputEvent::keyboard(next(), *code, bits, true));
    // The release carries no modifiers, whatever the press had.
    out.push_back(RemoteInputEvent::keyboard(next(), *code, RemoteKeyModifiers{}, false));
    return out;
}

// Splits text into pieces of at most maxChunkBytes without cutting a visible character apart.
// Joined in order, the pieces give the whole text again.
std::vector<std::string> HostAgentActionMapper::chunks(std::string_view text) {
    std::vector<std::string> out;
    std::string chunk;
    for (const std::string_view character : core::graphemeClusters(text)) {
        // With a limit of 10 and 9 bytes collected, a 2-byte character starts a new piece. The
        // test for an empty chunk lets a single character longer than the limit through as a piece
        // of its own. exchange() leaves `chunk` empty and ready for reuse.
        if (!chunk.empty() && chunk.size() + character.size() > maxChunkBytes) out.push_back(std::exchange(chunk, {}));
        chunk.append(character);
    }
    if (!chunk.empty()) out.push_back(std::move(chunk));
    return out;
}

// Repeated modifiers make no difference, since the bits are merged.
RemoteKeyModifiers HostAgentActionMapper::flags(const std::vector<AgentControlModifier>& modifiers) {
    RemoteKeyModifiers bits;
    for (const AgentControlModifier modifier : modifiers) {
        switch (modifier) {
            case AgentControlModifier::command: bits |= RemoteKeyModifiers::command(); break;
            case AgentControlModifier::shift: bits |= RemoteKeyModifiers::shift(); break;
            case AgentControlModifier::option: bits |= RemoteKeyModifiers::option(); break;
            case AgentControlModifier::control: bits |= RemoteKeyModifiers::control(); break;
        }
    }
    return bits;
}

}  // namespace lumorra::host
