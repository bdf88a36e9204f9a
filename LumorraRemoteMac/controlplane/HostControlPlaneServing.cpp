#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"

#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <exception>
#include <utility>

namespace lumorra::host {

namespace {

// Fails when awaited, as an operation the service does not offer.
template <class T>
core::asio::awaitable<T> notOffered() {
    throw HostControlPlaneError::unavailable();
    co_return T{};
}

}  // namespace

core::asio::awaitable<webrtc::RemotePathArtifactReceipt> HostControlPlaneServing::uploadPathArtifact(
    HostAuthenticationProof, std::string, webrtc::RemotePathChunk) {
    return notOffered<webrtc::RemotePathArtifactReceipt>();
}

core::asio::awaitable<std::vector<std::string>> HostControlPlaneServing::uploadDiagnostics(
    HostAuthenticationProof, std::string, webrtc::RemoteDiagnosticBatch) {
    return notOffered<std::vector<std::string>>();
}

core::asio::awaitable<HostSessionClaim> HostControlPlaneServing::claimSession(
    HostAuthenticationProof proof, std::int64_t waitMilliseconds, std::vector<std::string> features,
    std::shared_ptr<protocol::RemoteHostClaimDelivery> roomDelivery) {
    std::optional<HostSessionClaim> claim;
    std::exception_ptr failure;
    try {
        // Made outside the co_await: g++ 12 destroys the temporaries of a throwing co_await twice.
        auto plain = claimSession(std::move(proof), waitMilliseconds, std::move(features));
        claim = co_await std::move(plain);
    } catch (...) {
        failure = std::current_exception();
    }
    if (roomDelivery) roomDelivery->cancel();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*claim);
}

core::asio::awaitable<HostSessionSignalCredentials> HostControlPlaneServing::refreshSessionSignal(
    HostAuthenticationProof, std::string) {
    return notOffered<HostSessionSignalCredentials>();
}

core::asio::awaitable<HostRoomSignalCredentials> HostControlPlaneServing::requestRoomSignalCredential(
    HostAuthenticationProof) {
    return notOffered<HostRoomSignalCredentials>();
}

core::asio::awaitable<HostAgentClaimedSession> HostControlPlaneServing::claimAgentSession(HostAuthenticationProof,
                                                                                         std::string, std::string) {
    return notOffered<HostAgentClaimedSession>();
}

core::asio::awaitable<std::optional<std::string>> HostControlPlaneServing::reportAgentState(
    HostAuthenticationProof, std::string, std::string, std::optional<std::string>, std::optional<std::string>) {
    return notOffered<std::optional<std::string>>();
}

}  // namespace lumorra::host
