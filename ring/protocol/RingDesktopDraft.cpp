/*
 * Converts a draft to and from JSON: phase and text are mandatory, while placement is written in
 * upper case only when set, and text there that is not a UUID fails the whole read.
 */
#include "ring/protocol/RingDesktopDraft.h"

#include "protocol/UuidMember.h"

namespace lumorra::ring {

nlohmann::json RingDesktopDraft::toJson() const {
    nlohmann::json object = {{"phase", phase}, {"text", text}};
    if (placement) object["placement"] = placement->upperText();
    return object;
}

RingDesktopDraft RingDesktopDraft::fromJson(const core::JsonReader& reader) {
    RingDesktopDraft draft;
    draft.phase = reader.required<std::string>("phase");
    draft.text = reader.required<std::string>("text");
    if (auto member = reader.optionalField("placement")) draft.placement = detail::readUuid(*member);
    return draft;
}

}  // namespace lumorra::ring
