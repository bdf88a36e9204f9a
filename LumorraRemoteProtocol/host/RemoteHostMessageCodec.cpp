#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

using Message = RemoteHostMessage;

constexpr std::int64_t kMaximumDisplayPixels = 16'384;

[[noreturn]] void invalid(const std::string& what) { throw RemoteWireError::invalidValue(what); }

// A text of 1 to 64 UTF-8 bytes.
bool isShortText(const std::string& text) noexcept { return !text.empty() && text.size() <= 64; }

bool isFinitePositive(double value) noexcept { return std::isfinite(value) && value > 0; }
bool isPixelSide(std::int64_t value) noexcept { return value >= 1 && value <= kMaximumDisplayPixels; }

void requireSafeInteger(std::uint64_t value, const char* field) {
    if (value > RemoteInputEpoch::maximumSafeInteger) invalid(std::string(field) + " above 2^53 - 1");
}

void validateDisplay(const RemoteDisplayInfo& display) {
    if (!isShortText(display.id)) invalid("display id must be 1 to 64 bytes");
    if (!std::isfinite(display.frameX) || !std::isfinite(display.frameY)) invalid("display frame origin not finite");
    if (!isFinitePositive(display.frameWidth) || !isFinitePositive(display.frameHeight))
        invalid("display frame size not finite and positive");
    if (!isPixelSide(display.pixelWidth) || !isPixelSide(display.pixelHeight))
        invalid("display pixel size outside 1...16384");
}

// The first rule broken throws; the embedded records' own validation errors pass unchanged.
struct Validator {
    void operator()(const Message::DisplayList& m) const {
        if (m.displays.empty() || m.displays.size() > RemoteHostMessageCodec::maximumDisplays)
            invalid("display list must hold 1 to 16 displays");
        if (!isShortText(m.activeId)) invalid("activeId must be 1 to 64 bytes");
        const bool listed = std::any_of(m.displays.begin(), m.displays.end(),
                                        [&](const RemoteDisplayInfo& d) { return d.id == m.activeId; });
        if (!listed) invalid("activeId names no listed display");
        std::for_each(m.displays.begin(), m.displays.end(), validateDisplay);
    }
    void operator()(const Message::DisplayActive& m) const {
        if (!isShortText(m.displayId)) invalid("displayId must be 1 to 64 bytes");
    }
    void operator()(const Message::AgentContext& m) const {
        if (m.context) m.context->validate();
    }
    void operator()(const Message::Cursor& m) const { m.cursor.validate(); }
    void operator()(const Message::ControlUnavailable& m) const {
        requireSafeInteger(m.inputEpoch, "inputEpoch");
        if (!isShortText(m.reason)) invalid("reason must be 1 to 64 bytes");
    }
    void operator()(const Message::ControlReady& m) const { requireSafeInteger(m.inputEpoch, "inputEpoch"); }
    void operator()(const Message::AutoUnlockResult& m) const { requireSafeInteger(m.requestId, "requestId"); }
    void operator()(const Message::PrivacyState& m) const { m.privacy.validate(); }
};

void requireWithinLimit(std::size_t size) {
    if (size > RemoteHostMessageCodec::maximumBytes) throw RemoteWireError::messageTooLarge("host message over 16384 bytes");
}

}  // namespace

std::vector<std::uint8_t> RemoteHostMessageCodec::encode(const RemoteHostMessage& message) {
    std::visit(Validator{}, message.value);
    std::string text;
    try {
        text = core::writeCanonicalJson(message.toJson());
    } catch (const core::JsonWriteError& error) {
        // Only a text that is not UTF-8 gets here: a value no valid message can hold.
        invalid(error.what());
    }
    requireWithinLimit(text.size());
    return {text.begin(), text.end()};
}

RemoteHostMessage RemoteHostMessageCodec::decode(std::span<const std::uint8_t> data) {
    requireWithinLimit(data.size());
    const nlohmann::json value = core::parseStrictJson(data);
    RemoteHostMessage message = RemoteHostMessage::fromJson(core::JsonReader(value));
    std::visit(Validator{}, message.value);
    return message;
}

}  // namespace lumorra::protocol
