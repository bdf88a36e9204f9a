/*
 * Stores a voice draft and the conversation it targets as nested JSON. Optional members are left
 * out when unset, so a reader sees no null for them, while target, phase and text are always
 * written and required.
 */
#include "ring/protocol/RingVoiceDraft.h"

#include "protocol/UuidMember.h"

namespace lumorra::ring {

nlohmann::json RingConversation::toJson() const {
    return {{"mode", mode}, {"session", session}, {"source", source}};
}

RingConversation RingConversation::fromJson(const core::JsonReader& reader) {
    // All three members are strings matched by position, so a changed order would compile and
    // silently mix them up.
    return {reader.required<std::string>("mode"), reader.required<std::string>("session"),
            reader.required<std::string>("source")};
}

nlohmann::json RingVoiceDraft::toJson() const {
    nlohmann::json object = {{"target", target.toJson()}, {"phase", phase}, {"text", text}};
    if (failure) object["failure"] = *failure;
    if (placement) object["placement"] = placement->upperText();
    if (base) object["base"] = *base;
    if (composed) object["composed"] = *composed;
    return object;
}

RingVoiceDraft RingVoiceDraft::fromJson(const core::JsonReader& reader) {
    RingVoiceDraft draft;
    // An incomplete target throws and so fails the whole draft, as does a placement that is not a
    // UUID.
    draft.target = RingConversation::fromJson(reader.field("target"));
    draft.phase = reader.required<std::string>("phase");
    draft.text = reader.required<std::string>("text");
    draft.failure = reader.optional<std::string>("failure");
    if (auto member = reader.optionalField("placement")) draft.placement = detail::readUuid(*member);
    draft.base = reader.optional<std::string>("base");
    draft.composed = reader.optional<std::string>("composed");
    return draft;
}

}  // namespace lumorra::ring
