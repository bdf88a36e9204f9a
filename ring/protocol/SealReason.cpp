/*
 * Turns a byte into a seal reason, refusing values beyond the last one, and looks up a reason's
 * text in one table.
 */
#include "ring/protocol/SealReason.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::ring::RingProtocol {

namespace {
// The count in the type has to change together with the rows.
constexpr core::EnumTexts<SealReason, 12> kTexts{{
    {SealReason::none, "none"},
    {SealReason::release, "release"},
    {SealReason::limit120s, "limit120s"},
    {SealReason::caseClosed, "caseClosed"},
    {SealReason::maintenance, "maintenance"},
    {SealReason::powerCritical, "powerCritical"},
    {SealReason::storageFail, "storageFail"},
    {SealReason::micFail, "micFail"},
    {SealReason::indicatorFail, "indicatorFail"},
    {SealReason::powerLoss, "powerLoss"},
    {SealReason::routeSwitch, "routeSwitch"},
    {SealReason::linkInterrupted, "linkInterrupted"},
}};
}  // namespace

// linkInterrupted must keep the highest value to serve as bound. Callers choose the fallback: the
// packet parser turns nullopt into none.
std::optional<SealReason> sealReasonFromByte(std::uint8_t value) noexcept {
    if (value > static_cast<std::uint8_t>(SealReason::linkInterrupted)) return std::nullopt;
    return static_cast<SealReason>(value);
}

std::string_view sealReasonText(SealReason reason) noexcept { return core::textOf(kTexts, reason); }

}  // namespace lumorra::ring::RingProtocol
