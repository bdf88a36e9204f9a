#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The phases of a touch that drives the pointer directly.
enum class RemoteDirectTouchPhase { began, moved, ended, cancelled };

// Turns the controller's user actions into input events. It numbers them (each event takes the last
// number + 1), keeps the primary button's presses and releases paired, and keeps running totals of
// relative motion. Every operation returns the events to send, in order; an empty list means nothing
// is sent and nothing changed, except where a text or a pair ran out of numbers part way (see
// committedText). Preconditions are checked before any number is taken.
class RemoteControllerGestureMapper {
public:
    static constexpr std::size_t maximumTextChunkBytes = 4'096;
    static constexpr std::size_t maximumDisplayIdBytes = 256;

    explicit RemoteControllerGestureMapper(std::uint64_t initialSequence = 0) noexcept : sequence_(initialSequence) {}

    // The number of the last event made.
    std::uint64_t sequence() const noexcept { return sequence_; }

    // Nothing unless both deltas and both new totals are finite.
    std::vector<RemoteInputEvent> movePointer(double dx, double dy);
    // A left press and release; nothing while the primary is held or for a click count other than 1 to 3.
    std::vector<RemoteInputEvent> tapPrimary(std::optional<double> x, std::optional<double> y,
                                             std::optional<double> normalizedX, std::optional<double> normalizedY,
                                             std::optional<std::uint8_t> clickCount = std::nullopt);
    // Two pairs with click counts 1 and 2; only the first when the second cannot be numbered.
    std::vector<RemoteInputEvent> doubleTapPrimary(std::optional<double> x, std::optional<double> y,
                                                   std::optional<double> normalizedX,
                                                   std::optional<double> normalizedY);
    std::vector<RemoteInputEvent> beginPrimaryDrag(std::optional<double> x, std::optional<double> y,
                                                   std::optional<double> normalizedX,
                                                   std::optional<double> normalizedY);
    std::vector<RemoteInputEvent> endPrimaryDrag();
    // Normalised values must be both given or both absent.
    std::vector<RemoteInputEvent> hoverAbsolute(double x, double y, std::optional<double> normalizedX = std::nullopt,
                                                std::optional<double> normalizedY = std::nullopt);
    std::vector<RemoteInputEvent> scroll(double dx, double dy, std::optional<std::string> unit = std::nullopt);
    // Does not consult the primary button.
    std::vector<RemoteInputEvent> tapSecondary(std::optional<double> x, std::optional<double> y,
                                               std::optional<double> normalizedX, std::optional<double> normalizedY);
    std::vector<RemoteInputEvent> directTouch(double x, double y, std::optional<double> normalizedX,
                                              std::optional<double> normalizedY, RemoteDirectTouchPhase phase);
    // Chunks of at most 4,096 UTF-8 bytes, never splitting a user-perceived character. A character
    // longer than a chunk gives nothing at all, though chunks closed before it keep their numbers.
    std::vector<RemoteInputEvent> committedText(std::string_view text);
    // The id must be 1 to 256 bytes.
    std::vector<RemoteInputEvent> selectDisplay(std::string displayId);
    std::vector<RemoteInputEvent> displayPresented(std::uint32_t frameMarkerToken);
    std::vector<RemoteInputEvent> physicalKey(std::uint16_t keyCode, RemoteKeyModifiers modifiers, bool isDown);
    // Releases a held primary, then reports the released state of `generation` unless it is empty.
    std::vector<RemoteInputEvent> cancel(const std::string& generation);

private:
    std::optional<std::uint64_t> takeNumber() noexcept;
    // A press and release of `button`; empty when either cannot be numbered.
    std::vector<RemoteInputEvent> clickPair(const RemotePointerButton& button, std::optional<double> x,
                                            std::optional<double> y, std::optional<double> normalizedX,
                                            std::optional<double> normalizedY, std::optional<std::uint8_t> clickCount);

    std::uint64_t sequence_;
    bool primaryPressed_ = false;
    double motionX_ = 0;
    double motionY_ = 0;
};

}  // namespace lumorra::protocol
