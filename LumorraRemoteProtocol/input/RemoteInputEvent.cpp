/*
 * Builds, checks and converts the one event type that carries pointer, keyboard, display,
 * clipboard, agent and security input. The factories fill in the fields a kind uses and check
 * nothing; validate() later applies the rules common to all kinds and then those of the event's
 * own kind. toJson() and fromJson() map fields to keys and leave the rules to validate(), so a
 * caller who converts without the codec must validate too. Broken rules surface as
 * RemoteWireError, as invalid values or as oversized messages.
 */
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentBindingRequest.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"
#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "wire/JsonCoding.h"
#include "wire/WireEnum.h"
#include "wire/WireText.h"

#include <array>
#include <cmath>

namespace lumorra::protocol {

namespace {

// The kinds that validation accepts. An event's own kind is open text, so it can hold a name that
// is not listed here until validate() refuses it.
enum class Known {
    pointerMove, pointerAbsolute, button, keyboard, text, scroll, agentBind, agentResolve, agentObserve,
    selectDisplay, displayPresented, clipboardMetadata, releasedState, unlockRequest, privacySet,
};

// Each enumerator needs one row here and one case in validateKindRules; the size of 15 must grow
// with them.
constexpr detail::WireTextTable<Known, 15> kKinds{{
    {Known::pointerMove, "pointer.move"},
    {Known::pointerAbsolute, "pointer.absolute"},
    {Known::button, "pointer.button"},
    {Known::keyboard, "keyboard.key"},
    {Known::text, "keyboard.text"},
    {Known::scroll, "pointer.scroll"},
    {Known::agentBind, "agent.bind"},
    {Known::agentResolve, "agent.resolve"},
    {Known::agentObserve, "agent.observe"},
    {Known::selectDisplay, "display.select"},
    {Known::displayPresented, "display.presented"},
    {Known::clipboardMetadata, "clipboard.metadata"},
    {Known::releasedState, "input.releasedState"},
    {Known::unlockRequest, "security.unlock.request"},
    {Known::privacySet, "security.privacy.set"},
}};

constexpr std::size_t kMaximumTextBytes = 4'096;
constexpr std::size_t kMaximumDisplayIdBytes = 256;
// This larger bound only selects the error: a selected displayId beyond 256 bytes is an invalid
// value, and beyond 65536 bytes it counts as a message that is too large.
constexpr std::size_t kMaximumSelectedDisplayIdBytes = 65'536;
constexpr std::size_t kMaximumGenerationBytes = 64;
constexpr std::size_t kMaximumPressedKeys = 32;
constexpr std::size_t kMaximumPressedButtons = 8;
// Bounds the size that the metadata declares; the clipboard content itself is not part of the
// event.
constexpr std::int64_t kMaximumClipboardBytes = 16'777'216;

// The condition is evaluated before the call, so a caller that looks inside an optional must test
// its presence earlier in the same expression or in an earlier rule.
void require(bool condition, const char* rule) {
    if (!condition) throw RemoteWireError::invalidValue(rule);
}

bool presentAndNotEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// NaN fails both comparisons and so counts as outside the range.
bool inUnitRange(double value) { return value >= 0 && value <= 1; }

void requireClipboard(const RemoteClipboardMetadata& clipboard) {
    // The limits count bytes, so an identifier with non-ASCII characters reaches them with fewer
    // characters.
    require(!clipboard.changeId.empty() && clipboard.changeId.size() <= 128, "clipboard changeId must be 1 to 128 bytes");
    require(!clipboard.uniformType.empty() && clipboard.uniformType.size() <= 256,
            "clipboard uniformType must be 1 to 256 bytes");
    require(clipboard.byteCount >= 0 && clipboard.byteCount <= kMaximumClipboardBytes,
            "clipboard byteCount must be 0 to 16777216");
    // The length is that of the text: 64 digits stand for the 32 bytes of a SHA-256 digest.
    require(clipboard.sha256.size() == 64 && core::hexDecode(clipboard.sha256).has_value(),
            "clipboard sha256 must be 64 hexadecimal digits");
}

// The eight coordinate fields.
std::array<const std::optional<double>*, 8> coordinates(const RemoteInputEvent& e) {
    // These point into the event and must not outlive it. A new coordinate field has to be added
    // here, or both the finite check and the ban in security requests would pass over it.
    return {&e.deltaX, &e.deltaY, &e.positionX, &e.positionY, &e.motionX, &e.motionY, &e.normalizedX, &e.normalizedY};
}

// A display named by an agent request: 1 to 256 bytes.
void requireAgentDisplay(const std::optional<std::string>& displayId) {
    // Presence is tested first, so the size is read only from an existing text.
    require(presentAndNotEmpty(displayId) && displayId->size() <= kMaximumDisplayIdBytes,
            "displayId must be 1 to 256 bytes");
}

// The shape shared by the two security requests: a generation, a press, and no pointer, key, display,
// frame or clipboard content.
void requireSecurityShape(const RemoteInputEvent& e) {
    require(presentAndNotEmpty(e.generation), "a security request needs a generation");
    // An absent isDown compares unequal to true, so it is refused just like a release.
    require(e.isDown == true, "a security request is a press");
    for (const std::optional<double>* value : coordinates(e))
        require(!value->has_value(), "a security request carries no coordinates");
    // Text is left out of this list because the callers differ on it: an unlock request forbids
    // it, and a privacy request carries its settings there.
    require(!e.button && !e.keyCode && !e.displayId && !e.frameMarkerToken && !e.clipboard,
            "a security request carries no button, key, display, frame or clipboard");
    require(e.pressedKeys.empty() && e.pressedButtons.empty(), "a security request holds no keys or buttons");
    require(e.modifiers.isEmpty(), "a security request has no modifiers");
}

// These rules hold for every kind and run first. The kind rules build on them, for example by
// testing only one half of a pair that is already known to be complete.
void validateCommonRules(const RemoteInputEvent& e) {
    if (e.scrollUnit)
        require(e.kind.rawValue == "pointer.scroll" && *e.scrollUnit == "pixel", "scrollUnit is \"pixel\" on a scroll only");
    for (const std::optional<double>* value : coordinates(e))
        require(!*value || std::isfinite(**value), "coordinates must be finite");
    // Equal presence means both or neither, so a lone motionX or a lone motionY is refused.
    require(e.motionX.has_value() == e.motionY.has_value(), "motionX and motionY go together");
    require(e.normalizedX.has_value() == e.normalizedY.has_value(), "normalizedX and normalizedY go together");
    // Looking at normalizedY is sound here because the rule above has tied its presence to
    // normalizedX. Both ends count, so 0 and 1 themselves are allowed.
    if (e.normalizedX) require(inUnitRange(*e.normalizedX) && inUnitRange(*e.normalizedY), "normalized position outside 0 to 1");
    require(!e.generation || e.generation->size() <= kMaximumGenerationBytes, "generation is longer than 64 bytes");
    // Up to this bound every integer has an exact double, so a JSON reader that stores numbers as
    // doubles still gets the same epoch.
    require(!e.inputEpoch || *e.inputEpoch <= RemoteInputEpoch::maximumSafeInteger, "inputEpoch above 2^53 - 1");
    require(e.pressedKeys.size() <= kMaximumPressedKeys, "more than 32 pressed keys");
    require(e.pressedButtons.size() <= kMaximumPressedButtons, "more than 8 pressed buttons");
    require(!e.clickCount || (*e.clickCount >= 1 && *e.clickCount <= 3), "clickCount must be 1, 2 or 3");
    if (e.orderSequence) {
        require(*e.orderSequence >= 1 && *e.orderSequence <= RemoteInputEpoch::maximumSafeInteger,
                "orderSequence must be 1 to 2^53 - 1");
        // An order number alone is refused, so an event must be stamped with an epoch before it
        // can be sent with one.
        require(e.inputEpoch.has_value(), "orderSequence needs an inputEpoch");
    }
    require(!e.clickCount || e.kind.rawValue == "pointer.button", "clickCount belongs to a pointer button");
}

void validateKindRules(const RemoteInputEvent& e) {
    const std::optional<Known> kind = detail::fromWireText(kKinds, e.kind.rawValue);
    // An unknown name throws here, so the switch below always has a kind to look at.
    require(kind.has_value(), "unknown kind");
    switch (*kind) {
        case Known::pointerMove:
            require(e.deltaX && e.deltaY, "a move needs deltaX and deltaY");
            // Testing the X half is enough, since the common rules have already required the pair
            // to match.
            require(!e.normalizedX, "a move has no normalized position");
            return;
        case Known::pointerAbsolute:
            require(e.positionX && e.positionY, "an absolute move needs positionX and positionY");
            require(!e.motionX, "an absolute move has no motion totals");
            return;
        case Known::button:
            require(e.button && e.isDown, "a button event needs button and isDown");
            // With only positionX the event fails both halves. A normalized position may come
            // along only when the absolute position is there as well.
            require((e.positionX && e.positionY) || (!e.positionX && !e.positionY && !e.normalizedX),
                    "a button event has both positions, or neither and no normalized position");
            return;
        case Known::keyboard: require(e.keyCode && e.isDown, "a key event needs keyCode and isDown"); return;
        case Known::text:
            require(presentAndNotEmpty(e.text), "typed text must not be empty");
            // The limit is in UTF-8 bytes, not characters: 1365 characters of three bytes each
            // make 4095 and pass, while 1366 make 4098 and do not.
            if (e.text->size() > kMaximumTextBytes) throw RemoteWireError::messageTooLarge("typed text over 4096 bytes");
            return;
        case Known::scroll: require(e.deltaX && e.deltaY, "a scroll needs deltaX and deltaY"); return;
        case Known::selectDisplay:
            require(presentAndNotEmpty(e.displayId), "display.select needs a displayId");
            // The larger limit has to be tested first. An id of 256 bytes passes, 257 to 65536
            // bytes give an invalid value, and 65537 bytes give a message that is too large; in
            // the other order the last case could never be reported.
            if (e.displayId->size() > kMaximumSelectedDisplayIdBytes)
                throw RemoteWireError::messageTooLarge("displayId over 65536 bytes");
            require(e.displayId->size() <= kMaximumDisplayIdBytes, "displayId is longer than 256 bytes");
            return;
        // Only presence counts, so a token of 0 is accepted.
        case Known::displayPresented: require(e.frameMarkerToken.has_value(), "display.presented needs a token"); return;
        case Known::clipboardMetadata:
            require(e.clipboard.has_value(), "clipboard.metadata needs clipboard");
            requireClipboard(*e.clipboard);
            return;
        // The upper bound of 64 bytes has been checked by the common rules, so only emptiness is
        // left to test here.
        case Known::releasedState: require(presentAndNotEmpty(e.generation), "released state needs a generation"); return;
        case Known::unlockRequest:
            requireSecurityShape(e);
            require(!e.text, "an unlock request carries no text");
            return;
        case Known::privacySet:
            requireSecurityShape(e);
            // The decoded settings are dropped; this only proves that privacySettings() will be
            // able to read them from the same text.
            require(RemotePrivacySettings::decode(e.text).has_value(), "text must be privacy settings");
            return;
        case Known::agentResolve:
            // Two forms are accepted, a full resolve request or a bare UUID. The second is tried
            // only when the first does not decode, and the text is tested for presence before it
            // is opened.
            require(RemoteAgentResolveRequest::decode(e.text).has_value() || (e.text && detail::isUuidText(*e.text)),
                    "text must be a resolve request or a UUID");
            requireAgentDisplay(e.displayId);
            return;
        case Known::agentBind:
            require(RemoteAgentBindingRequest::decode(e.text).has_value(), "text must be a binding request");
            // A binding exists only as a press, whereas agent.observe below takes both true and
            // false and merely refuses a missing value.
            require(e.isDown == true, "a binding request is a press");
            requireAgentDisplay(e.displayId);
            return;
        case Known::agentObserve: require(e.isDown.has_value(), "agent.observe needs isDown"); return;
    }
}

}  // namespace

// Like the other factories, this one sets only the named fields and leaves the rest at their
// defaults. Designated initializers must follow the declaration order of the struct, so moving a
// member there breaks these calls. The motion totals have to be given both or neither to pass
// validate().
RemoteInputEvent RemoteInputEvent::pointerMove(std::uint64_t sequence, double dx, double dy, std::optional<double> motionX,
                                               std::optional<double> motionY, std::vector<RemotePointerButton> pressedButtons,
                                               std::optional<std::uint8_t> clickCount) {
    return {.kind = RemoteInputKind::pointerMove(), .sequence = sequence, .deltaX = dx, .deltaY = dy, .motionX = motionX,
            .motionY = motionY, .pressedButtons = std::move(pressedButtons), .clickCount = clickCount};
}

// A normalized position is optional here but needs both halves, each from 0 to 1, or validate()
// refuses the event.
RemoteInputEvent RemoteInputEvent::pointerAbsolute(std::uint64_t sequence, double x, double y,
                                                   std::optional<double> normalizedX, std::optional<double> normalizedY,
                                                   std::vector<RemotePointerButton> pressedButtons,
                                                   std::optional<std::uint8_t> clickCount) {
    return {.kind = RemoteInputKind::pointerAbsolute(), .sequence = sequence, .positionX = x, .positionY = y,
            .normalizedX = normalizedX, .normalizedY = normalizedY, .pressedButtons = std::move(pressedButtons),
            .clickCount = clickCount};
}

// To press without naming a place, leave all four coordinates empty; a normalized position alone
// is not enough for validate().
RemoteInputEvent RemoteInputEvent::pointerButton(std::uint64_t sequence, RemotePointerButton button, bool isDown,
                                                 std::optional<double> positionX, std::optional<double> positionY,
                                                 std::optional<double> normalizedX, std::optional<double> normalizedY,
                                                 std::optional<std::uint8_t> clickCount) {
    return {.kind = RemoteInputKind::button(), .sequence = sequence, .positionX = positionX, .positionY = positionY,
            .normalizedX = normalizedX, .normalizedY = normalizedY, .button = std::move(button), .isDown = isDown,
            .clickCount = clickCount};
}

// Without a unit the event stays valid, and RemoteInputBuffer merges it only with a waiting scroll
// that has no unit either.
RemoteInputEvent RemoteInputEvent::scroll(std::uint64_t sequence, double dx, double dy, std::optional<std::string> unit) {
    return {.kind = RemoteInputKind::scroll(), .sequence = sequence, .deltaX = dx, .deltaY = dy, .scrollUnit = std::move(unit)};
}

RemoteInputEvent RemoteInputEvent::keyboard(std::uint64_t sequence, std::uint16_t keyCode, RemoteKeyModifiers modifiers,
                                            bool isDown) {
    return {.kind = RemoteInputKind::keyboard(), .sequence = sequence, .isDown = isDown, .keyCode = keyCode,
            .modifiers = modifiers};
}

// An empty text or one over the byte limit can be built here and is refused in validate().
RemoteInputEvent RemoteInputEvent::keyboardText(std::uint64_t sequence, std::string text) {
    return {.kind = RemoteInputKind::text(), .sequence = sequence, .text = std::move(text)};
}

RemoteInputEvent RemoteInputEvent::selectDisplay(std::uint64_t sequence, std::string displayId) {
    return {.kind = RemoteInputKind::selectDisplay(), .sequence = sequence, .displayId = std::move(displayId)};
}

RemoteInputEvent RemoteInputEvent::displayPresented(std::uint64_t sequence, std::uint32_t frameMarkerToken) {
    return {.kind = RemoteInputKind::displayPresented(), .sequence = sequence, .frameMarkerToken = frameMarkerToken};
}

// The generation must be 1 to 64 bytes long to pass validate(); an empty one is not replaced by a
// default.
RemoteInputEvent RemoteInputEvent::releasedStateSnapshot(std::uint64_t sequence, std::string generation) {
    return {.kind = RemoteInputKind::releasedState(), .sequence = sequence, .generation = std::move(generation)};
}

RemoteInputEvent RemoteInputEvent::clipboardMetadata(std::uint64_t sequence, RemoteClipboardMetadata metadata) {
    return {.kind = RemoteInputKind::clipboardMetadata(), .sequence = sequence, .clipboard = std::move(metadata)};
}

RemoteInputEvent RemoteInputEvent::unlockRequest(std::uint64_t sequence, std::string generation) {
    // The press is set here because requireSecurityShape accepts no other value, so callers have
    // no say in it.
    return {.kind = RemoteInputKind::unlockRequest(), .sequence = sequence, .generation = std::move(generation), .isDown = true};
}

// The settings travel as encoded text in the text field, and privacySettings() is the way back.
RemoteInputEvent RemoteInputEvent::privacySet(std::uint64_t sequence, std::string generation,
                                              const RemotePrivacySettings& settings) {
    return {.kind = RemoteInputKind::privacySet(), .sequence = sequence, .generation = std::move(generation), .isDown = true,
            .text = settings.encodedText()};
}

std::optional<RemotePrivacySettings> RemoteInputEvent::privacySettings() const {
    // The kind is checked first so that typed text or an agent request is never read as settings.
    // An empty result means either another kind or text that does not decode, and the caller
    // cannot tell which.
    if (kind.rawValue != "security.privacy.set") return std::nullopt;
    return RemotePrivacySettings::decode(text);
}

// Works on a copy and replaces any epoch already there. The range is not checked here, so an epoch
// above 2^53 - 1 fails only in validate().
RemoteInputEvent RemoteInputEvent::stamped(std::uint64_t epoch) const {
    RemoteInputEvent copy = *this;
    copy.inputEpoch = epoch;
    return copy;
}

// Passing no order removes an existing number. The epoch is left as it is, so an event that gets
// an order here must also be stamped to be valid.
RemoteInputEvent RemoteInputEvent::withOrderSequence(std::optional<std::uint64_t> order) const {
    RemoteInputEvent copy = *this;
    copy.orderSequence = order;
    return copy;
}

void RemoteInputEvent::validate() const {
    // The order is needed, not just tidy: the kind rules rely on complete pairs. An event that
    // breaks rules of both sorts reports the common one.
    validateCommonRules(*this);
    validateKindRules(*this);
}

// Key names must agree with fromJson() and with the name table of CompactEventReader. A key known
// only here and in fromJson() still decodes, but by the slower strict path.
nlohmann::json RemoteInputEvent::toJson() const {
    nlohmann::json object = {{"kind", kind.rawValue}, {"sequence", sequence}};
    detail::putOptional(object, "generation", generation);
    detail::putOptional(object, "inputEpoch", inputEpoch);
    detail::putOptional(object, "deltaX", deltaX);
    detail::putOptional(object, "deltaY", deltaY);
    detail::putOptional(object, "scrollUnit", scrollUnit);
    detail::putOptional(object, "positionX", positionX);
    detail::putOptional(object, "positionY", positionY);
    detail::putOptional(object, "motionX", motionX);
    detail::putOptional(object, "motionY", motionY);
    detail::putOptional(object, "normalizedX", normalizedX);
    detail::putOptional(object, "normalizedY", normalizedY);
    if (button) object["button"] = button->rawValue;
    detail::putOptional(object, "isDown", isDown);
    // Both held lists and the modifiers are written even when empty or zero, because fromJson()
    // requires them.
    object["pressedKeys"] = pressedKeys;
    // Starting from an explicit array matters: a default JSON value is null, so an event without
    // held buttons would otherwise carry null instead of an empty list.
    nlohmann::json buttons = nlohmann::json::array();
    for (const RemotePointerButton& held : pressedButtons) buttons.push_back(held.rawValue);
    object["pressedButtons"] = std::move(buttons);
    detail::putOptional(object, "keyCode", keyCode);
    detail::putOptional(object, "text", text);
    object["modifiers"] = modifiers.rawValue;
    detail::putOptional(object, "displayId", displayId);
    detail::putOptional(object, "frameMarkerToken", frameMarkerToken);
    if (clipboard) object["clipboard"] = clipboard->toJson();
    detail::putOptional(object, "clickCount", clickCount);
    detail::putOptional(object, "orderSequence", orderSequence);
    return object;
}

// Reads the shape only. A move without deltas comes through here and is refused when
// RemoteInputCodec::decode validates it, so the result must not be used before that check.
RemoteInputEvent RemoteInputEvent::fromJson(const core::JsonReader& reader) {
    RemoteInputEvent event;
    event.kind = RemoteInputKind::fromJson(reader.field("kind"));
    event.sequence = reader.required<std::uint64_t>("sequence");
    event.generation = reader.optional<std::string>("generation");
    event.inputEpoch = reader.optional<std::uint64_t>("inputEpoch");
    event.deltaX = reader.optional<double>("deltaX");
    event.deltaY = reader.optional<double>("deltaY");
    event.scrollUnit = reader.optional<std::string>("scrollUnit");
    event.positionX = reader.optional<double>("positionX");
    event.positionY = reader.optional<double>("positionY");
    event.motionX = reader.optional<double>("motionX");
    event.motionY = reader.optional<double>("motionY");
    event.normalizedX = reader.optional<double>("normalizedX");
    event.normalizedY = reader.optional<double>("normalizedY");
    if (auto button = reader.optionalField("button")) event.button = RemotePointerButton::fromJson(*button);
    event.isDown = reader.optional<bool>("isDown");
    // The list has to be present even when no key is held, and the same goes for the buttons
    // below; its length is checked later, by validate().
    event.pressedKeys = detail::requiredArray<std::string>(reader, "pressedKeys");
    for (const core::JsonReader& held : reader.field("pressedButtons").elements())
        event.pressedButtons.push_back(RemotePointerButton::fromJson(held));
    event.keyCode = reader.optional<std::uint16_t>("keyCode");
    event.text = reader.optional<std::string>("text");
    event.modifiers = RemoteKeyModifiers(reader.required<std::uint16_t>("modifiers"));
    event.displayId = reader.optional<std::string>("displayId");
    event.frameMarkerToken = reader.optional<std::uint32_t>("frameMarkerToken");
    // The clipboard is a nested object with its own reader; its limits are checked only for a
    // clipboard.metadata event, in validateKindRules.
    if (auto clipboard = reader.optionalField("clipboard")) event.clipboard = RemoteClipboardMetadata::fromJson(*clipboard);
    event.clickCount = reader.optional<std::uint8_t>("clickCount");
    event.orderSequence = reader.optional<std::uint64_t>("orderSequence");
    return event;
}

}  // namespace lumorra::protocol
