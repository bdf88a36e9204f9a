/*
 * Lists the hosts other than this one in their input order and gives each a kind. The tests in
 * kindOf run in order of precedence: platform first, then who is in control, then reachability,
 * then the reported state.
 */
#include "LumorraRemoteProtocol/agent/RemoteComputerRosterPolicy.h"

#include "LumorraRemoteProtocol/text/TextCase.h"

namespace lumorra::protocol {

namespace {

using Kind = RemoteComputerRosterKind;

Kind kindOf(const RemoteComputerRosterHost& host, std::string_view thisControllerDeviceId) {
    if (!detail::lowercasedStartsWith(host.platform, "mac")) return Kind::pictureUnavailable;
    // An empty controller id counts as no controller. A controlled host shows as owned or busy
    // even when it is neither online nor reachable.
    if (host.activeControllerDeviceId && !host.activeControllerDeviceId->empty())
        return *host.activeControllerDeviceId == thisControllerDeviceId ? Kind::ownedSession : Kind::busy;
    if (!host.online && !host.reachable) return Kind::offline;
    const auto& state = host.availabilityState;
    // A host that is reachable but not online shows as preparing here, even if it reports "ready".
    if (!state || *state == "ready") return host.online ? Kind::ready : Kind::preparing;
    if (*state == "needs_permission") return Kind::needsPermission;
    if (*state == "restart_required") return Kind::restartRequired;
    return Kind::statusUnavailable;
}

}  // namespace

std::vector<RemoteComputerRosterItem> RemoteComputerRosterPolicy::others(
    const std::vector<RemoteComputerRosterHost>& hosts, const std::optional<std::string>& thisHostId,
    std::string_view thisControllerDeviceId) {
    std::vector<RemoteComputerRosterItem> items;
    items.reserve(hosts.size());
    for (const RemoteComputerRosterHost& host : hosts) {
        // Without this host's id its own entry cannot be told apart, so every host is listed and
        // none is classified.
        if (!thisHostId) {
            items.push_back({host, Kind::unknownUntilEnrolled});
        } else if (host.id != *thisHostId) {
            items.push_back({host, kindOf(host, thisControllerDeviceId)});
        }
    }
    return items;
}

}  // namespace lumorra::protocol
