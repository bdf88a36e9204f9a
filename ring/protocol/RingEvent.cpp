/*
 * Turns a byte into a record state, refusing values beyond the last state, and looks up a state's
 * text in one table.
 */
#include "ring/protocol/RingEvent.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::ring::RingProtocol {

namespace {
constexpr core::EnumTexts<RecordState, 6> kTexts{{
    {RecordState::unknown, "unknown"},
    {RecordState::recording, "recording"},
    {RecordState::sealed, "sealed"},
    {RecordState::acked, "acked"},
    {RecordState::overwritten, "overwritten"},
    {RecordState::damaged, "damaged"},
}};
}  // namespace

// The bound relies on damaged having the highest value; a state added after it is rejected until
// the bound moves.
std::optional<RecordState> recordStateFromByte(std::uint8_t value) noexcept {
    if (value > static_cast<std::uint8_t>(RecordState::damaged)) return std::nullopt;
    return static_cast<RecordState>(value);
}

std::string_view recordStateText(RecordState state) noexcept { return core::textOf(kTexts, state); }

}  // namespace lumorra::ring::RingProtocol
