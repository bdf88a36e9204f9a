#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"

#include "wire/WireEnum.h"

#include <utility>

namespace lumorra::protocol {

namespace {

using Message = RemoteHostMessage;
using Kind = RemoteHostMessage::Kind;

constexpr detail::WireTextTable<Kind, 8> kKindTexts{{
    {Kind::agentContext, "agentContext"},
    {Kind::displayList, "displayList"},
    {Kind::displayActive, "displayActive"},
    {Kind::cursor, "cursor"},
    {Kind::controlUnavailable, "controlUnavailable"},
    {Kind::controlReady, "controlReady"},
    {Kind::autoUnlockResult, "autoUnlockResult"},
    {Kind::privacyState, "privacyState"},
}};

struct KindOf {
    Kind operator()(const Message::DisplayList&) const noexcept { return Kind::displayList; }
    Kind operator()(const Message::DisplayActive&) const noexcept { return Kind::displayActive; }
    Kind operator()(const Message::AgentContext&) const noexcept { return Kind::agentContext; }
    Kind operator()(const Message::Cursor&) const noexcept { return Kind::cursor; }
    Kind operator()(const Message::ControlUnavailable&) const noexcept { return Kind::controlUnavailable; }
    Kind operator()(const Message::ControlReady&) const noexcept { return Kind::controlReady; }
    Kind operator()(const Message::AutoUnlockResult&) const noexcept { return Kind::autoUnlockResult; }
    Kind operator()(const Message::PrivacyState&) const noexcept { return Kind::privacyState; }
};

// Adds the payload keys to an object that holds "type".
struct PayloadWriter {
    nlohmann::json& object;

    void operator()(const Message::DisplayList& m) const {
        nlohmann::json displays = nlohmann::json::array();
        for (const RemoteDisplayInfo& display : m.displays) displays.push_back(display.toJson());
        object["displays"] = std::move(displays);
        object["activeId"] = m.activeId;
    }
    void operator()(const Message::DisplayActive& m) const {
        object["displayId"] = m.displayId;
        if (m.frameMarkerToken) object["frameMarkerToken"] = *m.frameMarkerToken;
    }
    void operator()(const Message::AgentContext& m) const {
        if (m.context) object["context"] = m.context->toJson();
    }
    void operator()(const Message::Cursor& m) const { object["cursor"] = m.cursor.toJson(); }
    void operator()(const Message::ControlUnavailable& m) const {
        object["inputEpoch"] = m.inputEpoch;
        object["reason"] = m.reason;
    }
    void operator()(const Message::ControlReady& m) const { object["inputEpoch"] = m.inputEpoch; }
    void operator()(const Message::AutoUnlockResult& m) const {
        object["requestId"] = m.requestId;
        object["outcome"] = toWireText(m.outcome);
    }
    void operator()(const Message::PrivacyState& m) const { object["privacy"] = m.privacy.toJson(); }
};

Message::DisplayList readDisplayList(const core::JsonReader& reader) {
    Message::DisplayList list;
    for (const core::JsonReader& element : reader.field("displays").elements())
        list.displays.push_back(RemoteDisplayInfo::fromJson(element));
    list.activeId = reader.required<std::string>("activeId");
    return list;
}

}  // namespace

std::string_view toWireText(RemoteHostMessage::Kind kind) noexcept { return detail::wireText(kKindTexts, kind); }

std::optional<RemoteHostMessage::Kind> remoteHostMessageKindFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kKindTexts, text);
}

RemoteHostMessage::Kind RemoteHostMessage::kind() const noexcept { return std::visit(KindOf{}, value); }

nlohmann::json RemoteHostMessage::toJson() const {
    nlohmann::json object{{"type", toWireText(kind())}};
    std::visit(PayloadWriter{object}, value);
    return object;
}

RemoteHostMessage RemoteHostMessage::fromJson(const core::JsonReader& reader) {
    const Kind kind = detail::readWireEnum(reader.field("type"), kKindTexts, "a host message type");
    switch (kind) {
        case Kind::displayList: return {readDisplayList(reader)};
        case Kind::displayActive:
            return {DisplayActive{reader.required<std::string>("displayId"),
                                  reader.optional<std::uint32_t>("frameMarkerToken")}};
        case Kind::agentContext: {
            AgentContext message;
            if (auto context = reader.optionalField("context")) message.context = RemoteAgentContext::fromJson(*context);
            return {std::move(message)};
        }
        case Kind::cursor: return {Cursor{RemoteCursorState::fromJson(reader.field("cursor"))}};
        case Kind::controlUnavailable:
            return {ControlUnavailable{reader.required<std::uint64_t>("inputEpoch"), reader.required<std::string>("reason")}};
        case Kind::controlReady: return {ControlReady{reader.required<std::uint64_t>("inputEpoch")}};
        case Kind::autoUnlockResult:
            return {AutoUnlockResult{reader.required<std::uint64_t>("requestId"),
                                     remoteAutoUnlockOutcomeFromJson(reader.field("outcome"))}};
        case Kind::privacyState: return {PrivacyState{RemotePrivacyState::fromJson(reader.field("privacy"))}};
    }
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(), "not a host message type");
}

}  // namespace lumorra::protocol
