#include "LumorraRemoteProtocol/nat/RemoteRelayCandidateAvailabilityPolicy.h"

#include "LumorraRemoteProtocol/nat/RemoteRelayStartupPolicy.h"
#include "LumorraRemoteProtocol/text/TextCase.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {
using Decision = RemoteCandidateAvailabilityDecision;
}  // namespace

bool RemoteRelayCandidateAvailabilityPolicy::hasConfiguredRelayServers(const std::vector<RemoteICEServer>& servers) {
    return std::any_of(servers.begin(), servers.end(), [](const RemoteICEServer& server) {
        return std::any_of(server.urls.begin(), server.urls.end(), [](const std::string& url) {
            return detail::lowercasedStartsWith(url, "turn:") || detail::lowercasedStartsWith(url, "turns:");
        });
    });
}

RemoteCandidateAvailabilityDecision RemoteRelayCandidateAvailabilityPolicy::decision(
    const RemoteIceGatheringSummary& summary, bool controlTransportReady, bool hasActiveOutage) {
    if (controlTransportReady || hasActiveOutage) return {Decision::None{}};
    const std::int64_t errorWindow = RemoteRelayStartupPolicy::timeoutSeconds.count();
    const std::int64_t silentWindow = RemoteRelayStartupPolicy::silentExhaustionSeconds.count();
    const bool exhausted =
        summary.gatheringComplete || (summary.candidateErrorCount >= 1 && summary.elapsedSeconds >= errorWindow);
    if (summary.localAdmittedCount == 0) {
        if (exhausted || (summary.relayOnly && summary.elapsedSeconds >= silentWindow))
            return {Decision::FailImmediately{std::string(summary.configuredRelayServers ? relayUnavailableCode
                                                                                         : candidatesUnavailableCode)}};
        return {Decision::None{}};
    }
    if (summary.relayOnly || !summary.configuredRelayServers || summary.localRelayCount != 0) return {Decision::None{}};
    if (exhausted) return {Decision::TightenDirectConnectTimeout{RemoteTransportConnectTimeout::directSeconds.count()}};
    return {Decision::None{}};
}

std::string_view RemoteRelayCandidateAvailabilityPolicy::failureMessage(std::string_view reasonCode,
                                                                        bool chinese) noexcept {
    if (reasonCode == relayUnavailableCode) {
        return chinese ? "当前网络未能获取可用的中继通道，无法建立远程连接。请点击“重新连接”重试，或切换网络（如改用 Wi-Fi）后再试。"
                       : "Could not obtain a relay path on the current network. Tap Try Again, or switch networks "
                         "(such as Wi-Fi) and retry.";
    }
    return chinese ? "当前网络未能获取可用的连接候选，无法建立远程连接。请检查网络后点击“重新连接”重试。"
                   : "Could not gather usable network candidates on the current network. Check your connection and "
                     "tap Try Again.";
}

std::string_view RemoteRelayCandidateAvailabilityPolicy::slowConnectMessage(bool configuredRelayServers,
                                                                            bool chinese) noexcept {
    if (configuredRelayServers) {
        return chinese ? "连接耗时较长，正在尝试建立安全中继通道；也可点击“重新连接”重试…"
                       : "Connection is taking longer than usual while establishing a relay path. You can wait or tap "
                         "Try Again…";
    }
    return chinese ? "连接耗时较长，正在继续协商安全链路；也可点击“重新连接”重试…"
                   : "Connection is taking longer than usual. Still negotiating, or tap Try Again…";
}

}  // namespace lumorra::protocol
