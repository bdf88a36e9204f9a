/*
 * Translates resolution failures between enum values and wire text, using one table for writing,
 * for lookup by text and for reading JSON.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionFailure.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
using Failure = RemoteAgentResolutionFailure;
constexpr detail::WireTextTable<Failure, 7> kTexts{{
    {Failure::busy, "busy"},
    {Failure::timedOut, "timedOut"},
    {Failure::unavailable, "unavailable"},
    {Failure::targetChanged, "targetChanged"},
    {Failure::unsupported, "unsupported"},
    {Failure::unconfirmed, "unconfirmed"},
    {Failure::sendFailed, "sendFailed"},
}};
}  // namespace

std::string_view toWireText(Failure failure) noexcept { return detail::wireText(kTexts, failure); }

std::optional<Failure> remoteAgentResolutionFailureFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

// Returns a plain Failure where the text lookup returns an optional, so a caller here has no empty
// result to test.
Failure remoteAgentResolutionFailureFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a resolution failure");
}

}  // namespace lumorra::protocol
