#include "LumorraRemoteProtocol/host/RemoteAutoUnlockOutcome.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
using Outcome = RemoteAutoUnlockOutcome;
constexpr detail::WireTextTable<Outcome, 5> kTexts{{
    {Outcome::started, "started"},
    {Outcome::unlocked, "unlocked"},
    {Outcome::credentialRejected, "credentialRejected"},
    {Outcome::unavailable, "unavailable"},
    {Outcome::timedOut, "timedOut"},
}};
}  // namespace

std::string_view toWireText(Outcome outcome) noexcept { return detail::wireText(kTexts, outcome); }

std::optional<Outcome> remoteAutoUnlockOutcomeFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

Outcome remoteAutoUnlockOutcomeFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "an auto-unlock outcome");
}

}  // namespace lumorra::protocol
