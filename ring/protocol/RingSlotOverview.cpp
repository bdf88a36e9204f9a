/*
 * Converts a slot overview to JSON and back, with all seven fields required on reading.
 */
#include "ring/protocol/RingSlotOverview.h"

namespace lumorra::ring {

nlohmann::json RingSlotOverview::dictionary() const {
    return {{"selected", selected}, {"boundMask", boundMask}, {"flags", flags},     {"phoneName", phoneName},
            {"macName", macName},   {"fresh", fresh},         {"observedAt", observedAt}};
}

RingSlotOverview RingSlotOverview::fromJson(const core::JsonReader& reader) {
    // Values are matched by position, so their order must follow the type's declaration; swapping
    // phoneName and macName would still compile.
    return {reader.required<std::int64_t>("selected"), reader.required<std::int64_t>("boundMask"),
            reader.required<std::int64_t>("flags"),    reader.required<std::string>("phoneName"),
            reader.required<std::string>("macName"),   reader.required<bool>("fresh"),
            reader.required<double>("observedAt")};
}

}  // namespace lumorra::ring
