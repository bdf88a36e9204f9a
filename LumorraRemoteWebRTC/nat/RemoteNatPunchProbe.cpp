#include "nat/RemoteNatPunchProbe.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteNatClassifier.h"
#include "LumorraRemoteProtocol/nat/RemoteNatKind.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPlanner.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"
#include "nat/RemoteUdpSocket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <variant>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteNatPunchDatagram;
using protocol::RemoteNatPunchEvent;
using protocol::RemoteNatPunchPayload;
using protocol::RemoteStunBinding;

namespace {

std::string joined(const std::vector<std::uint16_t>& ports) {
    std::string text;
    for (const std::uint16_t port : ports) {
        if (!text.empty()) text += ',';
        text += std::to_string(port);
    }
    return text;
}

asio::awaitable<bool> cancelled() {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

RemoteNatPunchProbe::RemoteNatPunchProbe(protocol::RemoteConnectionGeneration generation, std::vector<std::string> stunURLs,
                                         SendPayload sendPayload, OnObserved onObserved, asio::any_io_executor pool,
                                         asio::any_io_executor blocking, core::Clock& clock,
                                         std::filesystem::path journalURL, SecureFill secureFill,
                                         TargetFilter acceptsTarget)
    : core::Actor(pool),
      generation_(std::move(generation)),
      stunURLs_(std::move(stunURLs)),
      sendPayload_(std::move(sendPayload)),
      onObserved_(std::move(onObserved)),
      pool_(std::move(pool)),
      blocking_(std::move(blocking)),
      clock_(&clock),
      journalURL_(std::move(journalURL)),
      secureFill_(secureFill ? std::move(secureFill) : SecureFill(&core::secureRandomFill)),
      acceptsTarget_(acceptsTarget ? std::move(acceptsTarget)
                                   : TargetFilter(&protocol::RemoteNatPunchExchange::isPunchTarget)) {}

RemoteNatPunchProbe::~RemoteNatPunchProbe() {
    for (const auto& socket : sockets_) socket->close();
    for (const auto& socket : sendMirrors_) socket->close();
}

std::filesystem::path RemoteNatPunchProbe::defaultJournalURL() { return WebRTCIceDiagnosticJournal::defaultURL(); }

std::vector<std::string> RemoteNatPunchProbe::stunURLs(const std::vector<protocol::RemoteICEServer>& servers) {
    std::vector<std::string> urls;
    for (const protocol::RemoteICEServer& server : protocol::RemoteIceServerPolicy::directOnly(servers))
        urls.insert(urls.end(), server.urls.begin(), server.urls.end());
    return urls;
}

void RemoteNatPunchProbe::addIcePort(std::uint16_t port) {
    if (port == 0 || icePorts_.size() >= maximumIcePorts) return;
    if (std::find(icePorts_.begin(), icePorts_.end(), port) != icePorts_.end()) return;
    icePorts_.push_back(port);
}

asio::awaitable<void> RemoteNatPunchProbe::noteIcePort(std::uint16_t port) {
    return onStrand([this, port]() -> asio::awaitable<void> {
        addIcePort(port);
        co_return;
    });
}

asio::awaitable<void> RemoteNatPunchProbe::seedIcePorts(std::vector<std::uint16_t> ports) {
    return onStrand([this, ports = std::move(ports)]() -> asio::awaitable<void> {
        for (const std::uint16_t port : ports) addIcePort(port);
        co_return;
    });
}

asio::awaitable<void> RemoteNatPunchProbe::stop() {
    return onStrand([this]() -> asio::awaitable<void> {
        stopHere();
        co_return;
    });
}

asio::awaitable<RemoteNatPunchProbe::Statistics> RemoteNatPunchProbe::statistics() {
    return onStrand([this]() -> asio::awaitable<Statistics> { co_return statistics_; });
}

bool RemoteNatPunchProbe::admitStrangerAnswer() {
    const core::UptimePoint now = clock_->uptime();
    if (!strangerWindowStart_ || now - *strangerWindowStart_ >= strangerAnswerWindow) {
        strangerWindowStart_ = now;
        strangerAnswersInWindow_ = 0;
    }
    if (strangerAnswersInWindow_ >= maximumStrangerAnswers) {
        ++statistics_.strangerDrops;
        return false;
    }
    ++strangerAnswersInWindow_;
    ++statistics_.strangerAnswers;
    return true;
}

asio::awaitable<void> RemoteNatPunchProbe::receiveRemote(RemoteNatPunchPayload remote) {
    return onStrand([this, remote = std::move(remote)]() -> asio::awaitable<void> {
        if (remote.generation != generation_.rawValue) co_return;
        if (!exchange_) {
            pendingRemote_ = remote;
            co_return;
        }
        co_await sendPunch(remote);
    });
}

asio::awaitable<void> RemoteNatPunchProbe::start() {
    return onStrand([this]() -> asio::awaitable<void> {
        // Up to the run's identity nothing suspends, so two starts cannot both begin a run.
        if (running_) co_return;
        std::vector<RemoteStunBinding::Endpoint> servers;
        for (const std::string& url : stunURLs_) {
            if (auto endpoint = RemoteStunBinding::udpEndpoint(url)) servers.push_back(std::move(*endpoint));
        }
        if (servers.empty()) co_return;
        running_ = true;
        const std::uint64_t run = ++runID_;

        bool failed = false;
        try {
            co_await runStart(run, std::move(servers));
        } catch (...) {
            failed = true;
        }
        // Only the current run may record its failure and end; a stop or a newer run came in between otherwise.
        if (failed && runID_ == run) {
            record("startFailed");
            stopHere();
        }
    });
}

asio::awaitable<void> RemoteNatPunchProbe::checkRun(std::uint64_t run) const {
    const bool stopped = co_await cancelled();
    if (stopped || !isCurrent(run)) throw RunEnded{};
}

asio::awaitable<void> RemoteNatPunchProbe::runStart(std::uint64_t run, std::vector<RemoteStunBinding::Endpoint> servers) {
    const auto primary = RemoteUdpSocket::bind(0, pool_, blocking_, *clock_);
    sockets_ = {primary};

    // Every sample from the one socket: comparing its mappings is what classifies the NAT.
    std::vector<protocol::RemoteNatMappedSample> samples;
    const std::size_t sampled = std::min(maximumSamples, servers.size());
    for (std::size_t index = 0; index < sampled; ++index) {
        if (auto sample = co_await stunSample(primary, servers[index], run)) samples.push_back(std::move(*sample));
        co_await checkRun(run);
    }
    const protocol::RemoteNatProfile profile = protocol::RemoteNatClassifier::profile(samples);

    const int extra = protocol::RemoteNatPunchPlanner::extraSocketCount(profile.kind);
    for (int index = 0; index < extra; ++index) sockets_.push_back(RemoteUdpSocket::bind(0, pool_, blocking_, *clock_));

    for (int step = 0; step < icePortWaitSteps && icePorts_.empty(); ++step) {
        co_await core::Timer(*clock_, core::TimeBase::uptime).wait(icePortWaitStep);
        co_await checkRun(run);
    }

    // A port whose ICE socket allows no sharing gets no mirror.
    for (const std::uint16_t port : icePorts_) {
        try {
            sendMirrors_.push_back(RemoteUdpSocket::bind(port, pool_, blocking_, *clock_));
        } catch (...) {
        }
    }

    exchange_.emplace(generation_.rawValue, profile, icePorts_, secureBytes(tokenLength));

    record("local", {{"natKind", std::string(protocol::toWireText(profile.kind))},
                     {"mappedPorts", joined(profile.mappedPorts)},
                     {"extraSockets", std::to_string(extra)},
                     {"icePorts", joined(icePorts_)},
                     {"mirrors", std::to_string(sendMirrors_.size())}});

    if (profile.localPort != 0) {
        co_await sendPayload_(exchange_->payload());
        co_await checkRun(run);
    } else {
        // No server gave a usable answer: the peer could not aim at anything we announced.
        record("payloadSkipped");
    }

    if (pendingRemote_) {
        const RemoteNatPunchPayload remote = std::move(*pendingRemote_);
        pendingRemote_.reset();
        co_await sendPunch(remote);
        co_await checkRun(run);
    }

    receiveTask_ = std::make_unique<core::TaskGroup>(strand());
    receiveTask_->spawn([self = shared_from_this(), run] { return self->receiveLoop(run); });
}

asio::awaitable<std::optional<protocol::RemoteNatMappedSample>> RemoteNatPunchProbe::stunSample(
    std::shared_ptr<RemoteUdpSocket> socket, const RemoteStunBinding::Endpoint& endpoint, std::uint64_t run) {
    // Answers are matched by this identifier alone, so it must not be guessable.
    const std::vector<std::uint8_t> transactionId = secureBytes(RemoteStunBinding::transactionIdLength);
    co_await socket->send(RemoteStunBinding::request(transactionId), endpoint.host, endpoint.port);
    const core::UptimePoint deadline = clock_->uptime() + sampleWindow;
    for (;;) {
        if (clock_->uptime() >= deadline) co_return std::nullopt;
        co_await checkRun(run);
        if (const auto datagram = co_await socket->receive(0)) {
            if (const auto mapped = RemoteStunBinding::mappedAddress(datagram->payload, transactionId))
                co_return protocol::RemoteNatMappedSample{endpoint.host, mapped->address, mapped->port, socket->localPort()};
        }
        co_await core::Timer(*clock_, core::TimeBase::uptime).wait(samplePollInterval);
    }
}

std::vector<std::uint8_t> RemoteNatPunchProbe::secureBytes(std::size_t count) const {
    std::vector<std::uint8_t> bytes(count, 0);
    secureFill_(bytes);
    return bytes;
}

asio::awaitable<void> RemoteNatPunchProbe::sendPunch(const RemoteNatPunchPayload& remote) {
    if (!running_ || !exchange_) co_return;
    const std::uint64_t run = runID_;
    // The peer's token is what lets its requests count as observations.
    exchange_->acceptRemote(remote);
    std::vector<RemoteNatPunchDatagram> planned = exchange_->datagramsToSend(remote);
    statistics_.refusedTargets += std::erase_if(
        planned, [this](const RemoteNatPunchDatagram& datagram) { return !acceptsTarget_(datagram.host); });
    std::vector<RemoteNatPunchDatagram> selected = selectNewTargets(std::move(planned));
    if (selected.empty()) co_return;
    record("send", {{"remoteKind", std::string(protocol::toWireText(remote.profile.kind))},
                    {"targets", std::to_string(selected.size())}});
    co_await sendDatagrams(selected);
    if (!isCurrent(run)) co_return;

    if (!punchTasks_) punchTasks_ = std::make_unique<core::TaskGroup>(strand());
    auto repeat = [weak = weak_from_this(), clock = clock_, run,
                   datagrams = std::move(selected)]() -> asio::awaitable<void> {
        for (int burst = 0; burst < repeatBursts; ++burst) {
            try {
                co_await core::Timer(*clock, core::TimeBase::uptime).wait(repeatInterval);
            } catch (...) {
                co_return;
            }
            const auto self = weak.lock();
            if (!self || !self->isCurrent(run)) co_return;
            co_await self->sendDatagrams(datagrams);
        }
    };
    punchTasks_->spawn(std::move(repeat));
}

std::vector<RemoteNatPunchDatagram> RemoteNatPunchProbe::selectNewTargets(std::vector<RemoteNatPunchDatagram> planned) {
    if (!strand().running_in_this_thread()) {
        // The target set is the probe's own state; touching it elsewhere is a programming error.
        std::fputs("LumorraRemoteWebRTC/RemoteNatPunchProbe: punch targets selected off the probe's strand\n", stderr);
        std::abort();
    }
    std::vector<RemoteNatPunchDatagram> selected;
    for (RemoteNatPunchDatagram& datagram : planned) {
        if (punchedEndpoints_.size() >= maximumTargets) break;
        if (punchedEndpoints_.insert({datagram.host, datagram.port}).second) selected.push_back(std::move(datagram));
    }
    return selected;
}

asio::awaitable<void> RemoteNatPunchProbe::sendDatagrams(const std::vector<RemoteNatPunchDatagram>& datagrams) {
    std::vector<std::shared_ptr<RemoteUdpSocket>> senders = sockets_;
    senders.insert(senders.end(), sendMirrors_.begin(), sendMirrors_.end());
    for (const auto& socket : senders) {
        for (const RemoteNatPunchDatagram& datagram : datagrams) {
            try {
                co_await socket->send(datagram.data, datagram.host, datagram.port);
            } catch (...) {
                // One unreachable target does not end the burst.
            }
        }
    }
}

asio::awaitable<void> RemoteNatPunchProbe::receiveLoop(std::uint64_t run) {
    for (;;) {
        if (!isCurrent(run)) co_return;
        if (co_await cancelled()) co_return;
        bool handled = false;
        // Mirrors only send: the ICE socket of their port reads its own traffic.
        const std::vector<std::shared_ptr<RemoteUdpSocket>> readers = sockets_;
        for (const auto& socket : readers) {
            if (!isCurrent(run)) co_return;
            std::optional<RemoteUdpSocket::Datagram> datagram;
            try {
                datagram = co_await socket->receive(0);
            } catch (...) {
            }
            if (!datagram) continue;
            handled = true;
            co_await handleIncoming(*socket, std::move(datagram->payload), std::move(datagram->host), datagram->port, run);
        }
        if (handled) {
            // One datagram per socket and sweep, so a busy socket starves no other.
            const auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
            continue;
        }
        try {
            co_await core::Timer(*clock_, core::TimeBase::uptime).wait(idlePause);
        } catch (...) {
            co_return;
        }
    }
}

asio::awaitable<void> RemoteNatPunchProbe::handleIncoming(RemoteUdpSocket& socket, std::vector<std::uint8_t> datagram,
                                                          std::string host, std::uint16_t port, std::uint64_t run) {
    // A STUN answer that came after its sample window.
    std::vector<std::uint8_t> transactionId;
    if (datagram.size() >= 20) transactionId.assign(datagram.begin() + 8, datagram.begin() + 20);
    if (RemoteStunBinding::mappedAddress(datagram, transactionId)) co_return;
    if (!exchange_) co_return;

    const RemoteNatPunchEvent event = exchange_->handleIncoming(datagram, host, port);
    try {
        if (const auto* response = std::get_if<RemoteNatPunchEvent::SendResponse>(&event.value)) {
            if (!response->observation && !admitStrangerAnswer()) co_return;
            try {
                co_await socket.send(response->data, response->host, response->port);
            } catch (...) {
            }
            // Only a request with the peer's token shows an endpoint; strangers are answered, no more.
            if (!response->observation || !isCurrent(run) || !exchange_) co_return;
            if (observedEndpoints_.size() >= maximumReportedEndpoints) co_return;
            if (!observedEndpoints_.insert({response->host, response->port}).second) co_return;
            record("observed", {{"peerHost", response->host}, {"peerPort", std::to_string(response->port)}});
            if (exchange_->profile().localPort != 0) co_await sendPayload_(exchange_->payload());
            // The payload callback may have let a stop or a new run in.
            if (isCurrent(run) && onObserved_) co_await onObserved_(response->host, response->port);
        } else if (const auto* established = std::get_if<RemoteNatPunchEvent::Established>(&event.value)) {
            if (observedEndpoints_.size() >= maximumReportedEndpoints) co_return;
            if (!observedEndpoints_.insert({established->host, established->port}).second) co_return;
            record("established", {{"peerHost", established->host}, {"peerPort", std::to_string(established->port)}});
            // Nothing was awaited since the sweep checked the run.
            if (onObserved_) co_await onObserved_(established->host, established->port);
        }
    } catch (...) {
        // An owner's callback that fails does not end the loop; a cancellation ends it at its next check.
    }
}

void RemoteNatPunchProbe::stopHere() noexcept {
    running_ = false;
    ++runID_;
    receiveTask_.reset();
    punchTasks_.reset();
    punchedEndpoints_.clear();
    observedEndpoints_.clear();
    for (const auto& socket : sockets_) socket->close();
    sockets_.clear();
    for (const auto& socket : sendMirrors_) socket->close();
    sendMirrors_.clear();
    exchange_.reset();
    pendingRemote_.reset();
}

void RemoteNatPunchProbe::record(std::string_view phase, std::map<std::string, std::string> fields) const noexcept {
    try {
        fields.emplace("phase", std::string(phase));
        const WebRTCIceDiagnosticRecord entry{"natPunch", std::move(fields)};
        const double timestamp = std::chrono::duration<double>(clock_->wall().time_since_epoch()).count();
        const double uptime = std::chrono::duration<double>(clock_->uptime().time_since_epoch()).count();
        (void)WebRTCIceDiagnosticJournal(journalURL_, WebRTCIceDiagnosticJournal::kMaximumBytes)
            .append(entry, std::string(journalPeer), generation_.rawValue, timestamp, uptime);
    } catch (...) {
        // A record never fails the probe.
    }
}

}  // namespace lumorra::webrtc
