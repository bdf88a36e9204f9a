#pragma once

#include "LumorraRemoteProtocol/host/RemoteClipboardMetadata.h"
#include "LumorraRemoteProtocol/input/RemoteInputKind.h"
#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"
#include "LumorraRemoteProtocol/input/RemotePointerButton.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// One controller action on the host: a kind and a fixed set of optional fields, of which each kind uses
// a few. validate() is the one place where the rules of each kind are enforced; nothing repairs an event.
//
// Every field can be set by aggregate initialisation (designated initialisers, in declaration order);
// the agent kinds and held keys are built that way. The static constructors leave every field they do
// not name absent or empty.
//
// For "security.unlock.request" and "security.privacy.set" validate() checks only the shape. The host
// session must itself check that the generation is the current connection's and that the claim's
// scopes allow the action before it unlocks or changes privacy.
struct RemoteInputEvent {
    RemoteInputKind kind = {};
    std::uint64_t sequence = 0;  // the sender's event number
    std::optional<std::string> generation = std::nullopt;  // the connection generation the event belongs to
    std::optional<std::uint64_t> inputEpoch = std::nullopt;
    std::optional<double> deltaX = std::nullopt;  // relative motion or scroll amount
    std::optional<double> deltaY = std::nullopt;
    std::optional<std::string> scrollUnit = std::nullopt;  // only "pixel"
    std::optional<double> positionX = std::nullopt;  // on the shown display
    std::optional<double> positionY = std::nullopt;
    std::optional<double> motionX = std::nullopt;  // the gesture's running total of relative motion
    std::optional<double> motionY = std::nullopt;
    std::optional<double> normalizedX = std::nullopt;  // fractions of the display's width and height
    std::optional<double> normalizedY = std::nullopt;
    std::optional<RemotePointerButton> button = std::nullopt;
    std::optional<bool> isDown = std::nullopt;  // press or release; an on/off flag for agent and security kinds
    std::vector<std::string> pressedKeys = {};
    std::vector<RemotePointerButton> pressedButtons = {};
    std::optional<std::uint16_t> keyCode = std::nullopt;  // macOS virtual key code
    std::optional<std::string> text = std::nullopt;  // typed text, or the JSON text of a request or of settings
    RemoteKeyModifiers modifiers = {};
    std::optional<std::string> displayId = std::nullopt;
    std::optional<std::uint32_t> frameMarkerToken = std::nullopt;
    std::optional<RemoteClipboardMetadata> clipboard = std::nullopt;
    std::optional<std::uint8_t> clickCount = std::nullopt;  // 1 single, 2 double, 3 triple
    std::optional<std::uint64_t> orderSequence = std::nullopt;  // position in the ordered stream of one input epoch

    static RemoteInputEvent pointerMove(std::uint64_t sequence, double dx, double dy,
                                        std::optional<double> motionX = std::nullopt,
                                        std::optional<double> motionY = std::nullopt,
                                        std::vector<RemotePointerButton> pressedButtons = {},
                                        std::optional<std::uint8_t> clickCount = std::nullopt);
    static RemoteInputEvent pointerAbsolute(std::uint64_t sequence, double x, double y,
                                            std::optional<double> normalizedX = std::nullopt,
                                            std::optional<double> normalizedY = std::nullopt,
                                            std::vector<RemotePointerButton> pressedButtons = {},
                                            std::optional<std::uint8_t> clickCount = std::nullopt);
    // "pointer.button" (named apart from the field `button`).
    static RemoteInputEvent pointerButton(std::uint64_t sequence, RemotePointerButton button, bool isDown,
                                          std::optional<double> positionX = std::nullopt,
                                          std::optional<double> positionY = std::nullopt,
                                          std::optional<double> normalizedX = std::nullopt,
                                          std::optional<double> normalizedY = std::nullopt,
                                          std::optional<std::uint8_t> clickCount = std::nullopt);
    static RemoteInputEvent scroll(std::uint64_t sequence, double dx, double dy,
                                   std::optional<std::string> unit = std::nullopt);
    static RemoteInputEvent keyboard(std::uint64_t sequence, std::uint16_t keyCode, RemoteKeyModifiers modifiers,
                                     bool isDown);
    // "keyboard.text" (named apart from the field `text`).
    static RemoteInputEvent keyboardText(std::uint64_t sequence, std::string text);
    static RemoteInputEvent selectDisplay(std::uint64_t sequence, std::string displayId);
    static RemoteInputEvent displayPresented(std::uint64_t sequence, std::uint32_t frameMarkerToken);
    // Both held lists empty: everything is released.
    static RemoteInputEvent releasedStateSnapshot(std::uint64_t sequence, std::string generation);
    static RemoteInputEvent clipboardMetadata(std::uint64_t sequence, RemoteClipboardMetadata metadata);
    static RemoteInputEvent unlockRequest(std::uint64_t sequence, std::string generation);
    // `text` is settings.encodedText(); exactly the shape validation requires of the kind.
    static RemoteInputEvent privacySet(std::uint64_t sequence, std::string generation, const RemotePrivacySettings& settings);

    // False exactly for the motion kinds.
    bool isReliable() const noexcept { return !kind.isMotion(); }
    // The settings of a "security.privacy.set" event whose text decodes; nothing for every other event.
    std::optional<RemotePrivacySettings> privacySettings() const;

    RemoteInputEvent stamped(std::uint64_t epoch) const;
    // Absent clears the order sequence.
    RemoteInputEvent withOrderSequence(std::optional<std::uint64_t> order) const;

    // RemoteWireError: the rules of every kind, then the rules of the kind; an unknown kind is invalid.
    // The text of "keyboard.text" over 4,096 bytes and the display of "display.select" over 65,536 bytes
    // are "wire_message_too_large"; every other broken rule is "invalid_wire_value".
    void validate() const;

    // Keys as the field names; "kind", "sequence", "pressedKeys", "pressedButtons" and "modifiers" are
    // always written and required; other keys only when present. A fraction or an integer that does not
    // fit its field's width is the reader's own error.
    nlohmann::json toJson() const;
    static RemoteInputEvent fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteInputEvent&) const = default;
};

}  // namespace lumorra::protocol
