/*
 * Converts the reasons of agent control to wire text and back, and sorts them into groups. The
 * table feeds both directions; needsHuman and ipcEndReasons pick out subsets, and cloudCloseReason
 * builds on toWireText with one exception.
 */
#include "LumorraRemoteProtocol/agent/AgentControlReason.h"

#include <array>
#include <utility>

#include "agent/AgentControlJson.h"

namespace lumorra::protocol {

namespace {

using R = AgentControlReason;

// The size is part of the type, so a new entry needs a higher count as well.
constexpr std::array<std::pair<R, std::string_view>, 17> reasons{{
    {R::person, "person"},
    {R::screenLocked, "screen_locked"},
    {R::secureInput, "secure_input"},
    {R::systemDialog, "system_dialog"},
    {R::stoppedBySource, "stopped_by_source"},
    {R::stoppedByTarget, "stopped_by_target"},
    {R::linkDisabled, "link_disabled"},
    {R::accessLost, "access_lost"},
    {R::stopAll, "stop_all"},
    {R::remoteAccessOff, "remote_access_off"},
    {R::permissionLost, "permission_lost"},
    {R::idleTimeout, "idle_timeout"},
    {R::maxDuration, "max_duration"},
    {R::hostRestarted, "host_restarted"},
    {R::signedOut, "signed_out"},
    {R::displayLost, "display_lost"},
    {R::runtimeClosed, "runtime_closed"},
}};

}  // namespace

std::string_view toWireText(AgentControlReason reason) noexcept { return agentcontrol::textOf(reasons, reason); }

std::optional<AgentControlReason> agentControlReasonFromWireText(std::string_view text) noexcept {
    return agentcontrol::valueOf(reasons, text);
}

bool needsHuman(AgentControlReason reason) noexcept {
    // A new reason counts as not needing a human until it is added here.
    return reason == R::screenLocked || reason == R::secureInput || reason == R::systemDialog;
}

const std::set<AgentControlReason>& ipcEndReasons() {
    // Built once on first use, so the returned reference stays valid for later calls.
    static const std::set<AgentControlReason> members{R::stoppedBySource, R::stoppedByTarget, R::linkDisabled,
                                                      R::accessLost,      R::stopAll,         R::signedOut,
                                                      R::runtimeClosed};
    return members;
}

// runtimeClosed is reported as stopped_by_target; other reasons keep their own text, so
// idleTimeout gives idle_timeout.
std::string_view cloudCloseReason(AgentControlReason reason) noexcept {
    return reason == R::runtimeClosed ? toWireText(R::stoppedByTarget) : toWireText(reason);
}

}  // namespace lumorra::protocol
