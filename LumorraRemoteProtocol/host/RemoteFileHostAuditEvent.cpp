#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;

constexpr detail::WireTextTable<Action, 6> kActions{{
    {Action::upload, "upload"},
    {Action::download, "download"},
    {Action::delete_, "delete"},
    {Action::rename, "rename"},
    {Action::mkdir, "mkdir"},
    {Action::browse, "browse"},
}};
constexpr detail::WireTextTable<Outcome, 3> kOutcomes{{
    {Outcome::ok, "ok"},
    {Outcome::failed, "failed"},
    {Outcome::denied, "denied"},
}};
}  // namespace

std::string_view toWireText(Action action) noexcept { return detail::wireText(kActions, action); }
std::optional<Action> remoteFileHostAuditActionFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kActions, text);
}
std::string_view toWireText(Outcome outcome) noexcept { return detail::wireText(kOutcomes, outcome); }
std::optional<Outcome> remoteFileHostAuditOutcomeFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kOutcomes, text);
}

}  // namespace lumorra::protocol
