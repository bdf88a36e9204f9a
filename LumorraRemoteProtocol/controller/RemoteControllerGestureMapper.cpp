#include "LumorraRemoteProtocol/controller/RemoteControllerGestureMapper.h"

#include "LumorraCore/text/Utf8.h"

#include <cmath>
#include <limits>
#include <utility>

namespace lumorra::protocol {

namespace {

double atLeastZero(double position) noexcept { return position < 0 ? 0 : position; }

std::optional<double> unitClamped(std::optional<double> value) noexcept {
    if (!value) return std::nullopt;
    if (*value <= 0) return 0.0;
    return *value > 1 ? 1.0 : *value;
}

// Positions must be finite; normalised values both absent, or both present and finite.
bool isAbsolutePosition(double x, double y, std::optional<double> normalizedX,
                        std::optional<double> normalizedY) noexcept {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (!normalizedX && !normalizedY) return true;
    return normalizedX && normalizedY && std::isfinite(*normalizedX) && std::isfinite(*normalizedY);
}

}  // namespace

std::optional<std::uint64_t> RemoteControllerGestureMapper::takeNumber() noexcept {
    if (sequence_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return ++sequence_;
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::clickPair(
    const RemotePointerButton& button, std::optional<double> x, std::optional<double> y,
    std::optional<double> normalizedX, std::optional<double> normalizedY, std::optional<std::uint8_t> clickCount) {
    const auto press = takeNumber();
    if (!press) return {};
    const auto release = takeNumber();
    if (!release) return {};
    return {RemoteInputEvent::pointerButton(*press, button, true, x, y, normalizedX, normalizedY, clickCount),
            RemoteInputEvent::pointerButton(*release, button, false, x, y, normalizedX, normalizedY, clickCount)};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::movePointer(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {};
    const double totalX = motionX_ + dx, totalY = motionY_ + dy;
    if (!std::isfinite(totalX) || !std::isfinite(totalY)) return {};
    const auto number = takeNumber();
    if (!number) return {};
    motionX_ = totalX;
    motionY_ = totalY;
    std::vector<RemotePointerButton> held;
    if (primaryPressed_) held.push_back(RemotePointerButton::left());
    return {RemoteInputEvent::pointerMove(*number, dx, dy, totalX, totalY, std::move(held))};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::tapPrimary(std::optional<double> x, std::optional<double> y,
                                                                        std::optional<double> normalizedX,
                                                                        std::optional<double> normalizedY,
                                                                        std::optional<std::uint8_t> clickCount) {
    if (primaryPressed_) return {};
    if (clickCount && (*clickCount < 1 || *clickCount > 3)) return {};
    return clickPair(RemotePointerButton::left(), x, y, normalizedX, normalizedY, clickCount);
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::doubleTapPrimary(std::optional<double> x,
                                                                              std::optional<double> y,
                                                                              std::optional<double> normalizedX,
                                                                              std::optional<double> normalizedY) {
    if (primaryPressed_) return {};
    auto events = clickPair(RemotePointerButton::left(), x, y, normalizedX, normalizedY, 1);
    if (events.empty()) return {};
    for (auto& event : clickPair(RemotePointerButton::left(), x, y, normalizedX, normalizedY, 2))
        events.push_back(std::move(event));
    return events;
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::beginPrimaryDrag(std::optional<double> x,
                                                                              std::optional<double> y,
                                                                              std::optional<double> normalizedX,
                                                                              std::optional<double> normalizedY) {
    if (primaryPressed_) return {};
    const auto number = takeNumber();
    if (!number) return {};
    primaryPressed_ = true;
    return {RemoteInputEvent::pointerButton(*number, RemotePointerButton::left(), true, x, y, normalizedX, normalizedY)};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::endPrimaryDrag() {
    if (!primaryPressed_) return {};
    const auto number = takeNumber();
    if (!number) return {};
    primaryPressed_ = false;
    return {RemoteInputEvent::pointerButton(*number, RemotePointerButton::left(), false)};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::hoverAbsolute(double x, double y,
                                                                           std::optional<double> normalizedX,
                                                                           std::optional<double> normalizedY) {
    if (!isAbsolutePosition(x, y, normalizedX, normalizedY)) return {};
    const auto number = takeNumber();
    if (!number) return {};
    return {RemoteInputEvent::pointerAbsolute(*number, atLeastZero(x), atLeastZero(y), unitClamped(normalizedX),
                                              unitClamped(normalizedY))};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::scroll(double dx, double dy,
                                                                    std::optional<std::string> unit) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {};
    const auto number = takeNumber();
    if (!number) return {};
    return {RemoteInputEvent::scroll(*number, dx, dy, std::move(unit))};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::tapSecondary(std::optional<double> x,
                                                                          std::optional<double> y,
                                                                          std::optional<double> normalizedX,
                                                                          std::optional<double> normalizedY) {
    return clickPair(RemotePointerButton::right(), x, y, normalizedX, normalizedY, std::nullopt);
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::directTouch(double x, double y,
                                                                         std::optional<double> normalizedX,
                                                                         std::optional<double> normalizedY,
                                                                         RemoteDirectTouchPhase phase) {
    if (!isAbsolutePosition(x, y, normalizedX, normalizedY)) return {};
    const bool pressing = phase == RemoteDirectTouchPhase::began;
    if (pressing == primaryPressed_) return {};
    const auto number = takeNumber();
    if (!number) return {};
    const double px = atLeastZero(x), py = atLeastZero(y);
    const auto nx = unitClamped(normalizedX), ny = unitClamped(normalizedY);
    switch (phase) {
        case RemoteDirectTouchPhase::began:
            primaryPressed_ = true;
            return {RemoteInputEvent::pointerButton(*number, RemotePointerButton::left(), true, px, py, nx, ny)};
        case RemoteDirectTouchPhase::moved:
            return {RemoteInputEvent::pointerAbsolute(*number, px, py, nx, ny, {RemotePointerButton::left()})};
        case RemoteDirectTouchPhase::ended:
        case RemoteDirectTouchPhase::cancelled:
            break;
    }
    primaryPressed_ = false;
    return {RemoteInputEvent::pointerButton(*number, RemotePointerButton::left(), false, px, py, nx, ny)};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::committedText(std::string_view text) {
    if (text.empty()) return {};
    std::vector<RemoteInputEvent> events;
    std::string chunk;
    for (std::string_view character : core::graphemeClusters(text)) {
        const std::size_t length = character.size();
        if (length > maximumTextChunkBytes) return {};
        if (chunk.size() + length > maximumTextChunkBytes) {
            const auto number = takeNumber();
            if (!number) return {};
            events.push_back(RemoteInputEvent::keyboardText(*number, std::move(chunk)));
            chunk.clear();
        }
        chunk.append(character);
    }
    if (!chunk.empty()) {
        if (const auto number = takeNumber()) events.push_back(RemoteInputEvent::keyboardText(*number, std::move(chunk)));
    }
    return events;
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::selectDisplay(std::string displayId) {
    if (displayId.empty() || displayId.size() > maximumDisplayIdBytes) return {};
    const auto number = takeNumber();
    if (!number) return {};
    return {RemoteInputEvent::selectDisplay(*number, std::move(displayId))};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::displayPresented(std::uint32_t frameMarkerToken) {
    const auto number = takeNumber();
    if (!number) return {};
    return {RemoteInputEvent::displayPresented(*number, frameMarkerToken)};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::physicalKey(std::uint16_t keyCode,
                                                                         RemoteKeyModifiers modifiers, bool isDown) {
    const auto number = takeNumber();
    if (!number) return {};
    return {RemoteInputEvent::keyboard(*number, keyCode, modifiers, isDown)};
}

std::vector<RemoteInputEvent> RemoteControllerGestureMapper::cancel(const std::string& generation) {
    std::vector<RemoteInputEvent> events;
    if (primaryPressed_) {
        if (const auto number = takeNumber()) {
            primaryPressed_ = false;
            events.push_back(RemoteInputEvent::pointerButton(*number, RemotePointerButton::left(), false));
        }
    }
    if (!generation.empty()) {
        if (const auto number = takeNumber()) events.push_back(RemoteInputEvent::releasedStateSnapshot(*number, generation));
    }
    return events;
}

}  // namespace lumorra::protocol
