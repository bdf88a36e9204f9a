#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"
#include "engine/NativePeerDelegate.h"
#include "engine/NativeWebRTCEngineClock.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <limits>
#include <string>
#include <utility>

namespace lumorra::webrtc {

using engine_time::uptimeSeconds;
using engine_time::wallSeconds;

namespace asio = core::asio;

namespace {

constexpr auto kStartDelay = std::chrono::seconds(1);
constexpr auto kSpacing = std::chrono::milliseconds(100);


bool isCancelled(const asio::cancellation_state& cancellation) {
    return cancellation.cancelled() != asio::cancellation_type::none;
}

}  // namespace

void NativeWebRTCEngine::resetNativePortProbe() {
    nativePortProbeToken_ = core::Uuid::random();
    if (nativePortProbeTask_) {
        nativePortProbeTask_->cancel();
        nativePortProbeTask_.reset();
    }
    nativePortProbe_ = WebRTCNativePortProbe();
}

bool NativeWebRTCEngine::canProbe(const rtc::RtcPeerConnection& peerConnection) const {
    if (cellularNetworkState_ && cellularNetworkState_->usesCellular()) return false;
    // A direct path already works; guessed ports could only add checks.
    if (delegate_ && protocol::RemoteIceServerPolicy::isDirectPath(delegate_->selectedPath())) return false;
    const auto connection = peerConnection.connectionState();
    if (connection == rtc::RtcPeerConnectionState::failed || connection == rtc::RtcPeerConnectionState::closed)
        return false;
    switch (peerConnection.iceConnectionState()) {
        case rtc::RtcIceConnectionState::newState:
        case rtc::RtcIceConnectionState::checking:
        case rtc::RtcIceConnectionState::connected:
        case rtc::RtcIceConnectionState::completed: return true;
        default: return false;
    }
}

void NativeWebRTCEngine::startNativePortProbe() {
    if (nativePortProbeTask_ || nativePortProbe_.pending().empty() || !peerConnection_ || !canProbe(*peerConnection_))
        return;
    const core::Uuid token = nativePortProbeToken_;
    nativePortProbeTask_ = std::make_shared<core::TaskGroup>(strand());
    nativePortProbeTask_->spawn([weak = weak_from_this(), clock = &clock_, token]() {
        return runNativePortProbe(weak, *clock, token);
    });
}

asio::awaitable<void> NativeWebRTCEngine::runNativePortProbe(std::weak_ptr<NativeWebRTCEngine> weak, core::Clock& clock,
                                                             core::Uuid token) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    try {
        co_await clock.waitUntil(core::TimeBase::uptime, clock.now(core::TimeBase::uptime) + kStartDelay);
        while (!isCancelled(cancellation)) {
            bool more = false;
            {
                const auto engine = weak.lock();
                if (!engine) break;
                more = co_await engine->submitNativePortProbe(token);
            }
            if (!more) break;
            co_await clock.waitUntil(core::TimeBase::uptime, clock.now(core::TimeBase::uptime) + kSpacing);
        }
    } catch (...) {
        // A cancelled wait ends the task at once.
    }
    const auto engine = weak.lock();
    if (!engine || engine->nativePortProbeToken_ != token || !engine->nativePortProbeTask_) co_return;
    // This task runs inside the group: it goes once the task has returned.
    asio::post(engine->strand(), [group = std::move(engine->nativePortProbeTask_)] {});
}

asio::awaitable<bool> NativeWebRTCEngine::submitNativePortProbe(core::Uuid token) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (isCancelled(cancellation) || token != nativePortProbeToken_ || !peerConnection_ ||
        !canProbe(*peerConnection_) || !configuredGeneration_)
        co_return false;
    const auto connection = peerConnection_;
    const auto generation = *configuredGeneration_;

    const auto prediction = nativePortProbe_.next();
    if (!prediction) co_return false;

    const std::int64_t line = prediction->sdpMLineIndex.value_or(0);
    bool admitted = false;
    if (line >= std::numeric_limits<int>::min() && line <= std::numeric_limits<int>::max()) {
        const rtc::RtcIceCandidate candidate{prediction->candidate, prediction->sdpMid, static_cast<int>(line)};
        auto promise = std::make_shared<core::Promise<bool>>();
        connection->addIceCandidateCompleting(candidate, [promise](std::optional<std::string> error) {
            promise->setValue(!error.has_value());
        });
        admitted = co_await promise->get();
    }

    // A reset, reconfiguration or close meanwhile ends the round silently.
    if (isCancelled(cancellation) || token != nativePortProbeToken_ || !configuredGeneration_ ||
        *configuredGeneration_ != generation || peerConnection_ != connection)
        co_return false;

    WebRTCIceDiagnosticRecord record =
        WebRTCIceDiagnostics::candidate(prediction->candidate, "nativePortHypothesis").value_or(WebRTCIceDiagnosticRecord{});
    record.kind = "nativePortProbe";
    record.fields["admitted"] = admitted ? "true" : "false";
    record.fields["index"] = std::to_string(nativePortProbe_.submittedCount());
    if (!iceDiagnosticJournal_.append(record, iceDiagnosticPeerID_, generation.rawValue,
                                      wallSeconds(clock_),
                                      uptimeSeconds(clock_)))
        trace("ice diagnostic write failed");

    co_return !nativePortProbe_.pending().empty() && canProbe(*peerConnection_);
}

}  // namespace lumorra::webrtc
