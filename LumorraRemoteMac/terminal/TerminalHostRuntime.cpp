#include "LumorraRemoteMac/terminal/TerminalHostRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteMac/terminal/TerminalOSLock.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::TerminalFrame;
using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using protocol::TerminalWireError;
using protocol::TerminalWireFault;
using Object = TerminalJSON::Object;

namespace {

constexpr std::size_t kEventBytesLimit = 24'000;

TerminalWireError mismatch(const char* detail) { return TerminalWireError(TerminalWireFault::contextMismatch, detail); }

const std::string* stringAt(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.stringValue();
}

// Absent on both sides is equal; otherwise the member must be a text equal to the epoch.
bool sameEpoch(const Object& object, const std::optional<std::string>& epoch) {
    const auto found = object.find("managerEpoch");
    if (found == object.end()) return !epoch.has_value();
    const std::string* text = found->second.stringValue();
    return epoch && text && *text == *epoch;
}

Object keepOnly(const TerminalJSON& value, std::initializer_list<std::string_view> keys) {
    Object kept;
    const Object* object = value.objectValue();
    if (!object) return kept;
    for (const std::string_view key : keys) {
        const auto found = object->find(key);
        if (found != object->end()) kept.insert_or_assign(std::string(key), found->second);
    }
    return kept;
}

}  // namespace

TerminalHostRuntime::TerminalHostRuntime(asio::any_io_executor pool, std::string accountID, std::string hostID,
                                         std::shared_ptr<TerminalManagerRequests> manager,
                                         std::shared_ptr<TerminalHostControlPlane> cloud,
                                         std::shared_ptr<core::WebSocketClient> session,
                                         std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                                         Environment environment)
    : core::Actor(std::move(pool)),
      accountID_(std::move(accountID)),
      hostID_(std::move(hostID)),
      manager_(std::move(manager)),
      cloud_(std::move(cloud)),
      session_(std::move(session)),
      endpoints_(std::move(endpoints)),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      log_(environment.log ? std::move(environment.log) : platform::SyslogSystemLog::shared()),
      observe_(std::move(environment.observe)),
      blocking_(std::move(environment.blocking)) {}

TerminalHostRuntime::~TerminalHostRuntime() = default;

double TerminalHostRuntime::uptimeSeconds() const {
    return std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
}

asio::awaitable<void> TerminalHostRuntime::tell(std::string_view state) {
    if (!onState_) co_return;
    const StateHandler handler = onState_;
    auto telling = handler(std::string(state));
    co_await std::move(telling);
}

// ---- start, enable and the local requests

asio::awaitable<void> TerminalHostRuntime::start(std::string socketPath, std::string nonce, StateHandler onState) {
    return onStrand([self = shared_from_this(), socketPath = std::move(socketPath), nonce = std::move(nonce),
                     onState = std::move(onState)]() mutable -> asio::awaitable<void> {
        co_await self->startNow(std::move(socketPath), std::move(nonce), std::move(onState));
    });
}

asio::awaitable<void> TerminalHostRuntime::startNow(std::string socketPath, std::string nonce, StateHandler onState) {
    if (epoch_ || stopped_) throw TerminalWireError(TerminalWireFault::closed, "started or closed before");
    onState_ = std::move(onState);

    const std::weak_ptr<TerminalHostRuntime> weak = weak_from_this();
    if (cloud_) {
        cloud_->setCredentialsRejectedHandler([weak]() -> asio::awaitable<void> {
            const auto me = weak.lock();
            if (!me) co_return;
            auto revoking = core::call(me->strand(), [me]() { return me->revokeCredentials(); });
            co_await std::move(revoking);
        });
    }

    TerminalManagerRequests::EventHandler onEvent = [weak](TerminalJSON event) -> asio::awaitable<void> {
        const auto me = weak.lock();
        if (!me) co_return;
        auto routing = core::call(me->strand(), [me, event = std::move(event)]() mutable {
            return me->managerEvent(std::move(event));
        });
        co_await std::move(routing);
    };
    const auto manager = manager_;
    auto connecting = manager->connect(std::move(socketPath), std::move(nonce), std::move(onEvent));
    co_await std::move(connecting);

    auto asking = manager->request(Object{{"kind", TerminalJSON("identity")}});
    const Object answer = co_await std::move(asking);
    const auto identityValue = answer.find("identity");
    const Object* identity = identityValue == answer.end() ? nullptr : identityValue->second.objectValue();
    const std::string* account = identity ? stringAt(*identity, "accountId") : nullptr;
    const std::string* host = identity ? stringAt(*identity, "hostId") : nullptr;
    const std::string* epoch = identity ? stringAt(*identity, "managerEpoch") : nullptr;
    if (!account || *account != accountID_ || !host || *host != hostID_ || !epoch) {
        throw mismatch("the manager serves another account or host");
    }
    epoch_ = *epoch;

    co_await observeNow();
    co_await refreshNow();
    co_await tell(kReady);
}

asio::awaitable<void> TerminalHostRuntime::enable() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        if (self->stopped_ || self->credentialsRevoked_) throw TerminalWireError(TerminalWireFault::closed, "closed");
        if (!self->cloud_) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
        const auto cloud = self->cloud_;
        auto enabling = cloud->enable();
        co_await std::move(enabling);
        co_await self->refreshNow();
    });
}

asio::awaitable<Object> TerminalHostRuntime::localList(std::optional<std::string> cursor) {
    Object message{{"kind", TerminalJSON("localList")}};
    if (cursor) message.insert_or_assign("cursor", TerminalJSON(std::move(*cursor)));
    return manager_->request(std::move(message));
}

asio::awaitable<Object> TerminalHostRuntime::localStop(std::string ptyID, std::string stopID) {
    return manager_->request(Object{{"kind", TerminalJSON("localStop")},
                                    {"ptyId", TerminalJSON(std::move(ptyID))},
                                    {"stopId", TerminalJSON(std::move(stopID))}});
}

asio::awaitable<Object> TerminalHostRuntime::stopAll() { return manager_->request(Object{{"kind", TerminalJSON("stopAll")}}); }

// ---- manager events

asio::awaitable<void> TerminalHostRuntime::managerEvent(TerminalJSON event) {
    if (stopped_ || credentialsRevoked_) co_return;
    const Object* object = event.objectValue();
    if (!object) co_return;
    const auto kind = object->find("kind");
    if (kind == object->end() || !(kind->second == TerminalJSON("frame"))) co_return;
    const std::string* transportID = stringAt(*object, "transportId");
    const std::string* channel = stringAt(*object, "channel");
    const std::string* bytes = stringAt(*object, "bytes");
    if (!transportID || !channel || !bytes || bytes->size() > kEventBytesLimit) co_return;
    const std::optional<std::vector<std::uint8_t>> decoded = core::base64Decode(*bytes);
    if (!decoded) co_return;
    const auto found = transports_.find(*transportID);
    if (found == transports_.end()) co_return;
    const std::shared_ptr<TerminalHostTransport> transport = found->second;

    std::optional<TerminalFrame> frame;
    try {
        frame = TerminalWireCodec::decode(*decoded, *channel, false);
    } catch (const std::exception&) {
    }
    if (!frame) {
        auto closing = transport->close(CloseReason::managerOutputRejected);
        co_await std::move(closing);
        co_return;
    }
    auto handing = transport->managerFrame(std::move(*frame));
    co_await std::move(handing);
}

// ---- revocation and close

asio::awaitable<void> TerminalHostRuntime::revokeCredentials() {
    if (stopped_ || credentialsRevoked_) co_return;
    credentialsRevoked_ = true;

    auto taken = std::exchange(transports_, {});
    for (const auto& entry : taken) {
        const auto transport = entry.second;
        auto closing = transport->close(CloseReason::credentialsRevoked);
        co_await std::move(closing);
    }
    std::optional<Object> answer;
    try {
        const auto manager = manager_;
        auto stopping = manager->request(Object{{"kind", TerminalJSON("stopAll")}});
        answer = co_await std::move(stopping);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    bool confirmed = false;
    if (answer) {
        const auto receipts = answer->find("receipts");
        const TerminalJSON::Array* list = receipts == answer->end() ? nullptr : receipts->second.arrayValue();
        confirmed = list && std::all_of(list->begin(), list->end(), [](const TerminalJSON& receipt) {
                        const TerminalJSON* flag = receipt.find("confirmed");
                        return flag && flag->boolValue() == std::optional<bool>(true);
                    });
    }
    if (!confirmed) {
        co_await tell(kRevokedStopUnconfirmed);
        co_return;
    }
    co_await closeNow(CloseReason::hostStopped, std::nullopt);
    co_await tell(kRevokedStopped);
}

asio::awaitable<void> TerminalHostRuntime::close() { return close(CloseReason::hostStopped); }

asio::awaitable<void> TerminalHostRuntime::close(CloseReason reason, std::optional<TerminalManagerIPCError> managerError) {
    return onStrand([self = shared_from_this(), reason, managerError = std::move(managerError)]() -> asio::awaitable<void> {
        // Must finish even when the caller is cancelled.
        auto closing = core::shielded(self->strand(), [](std::shared_ptr<TerminalHostRuntime> me, CloseReason why,
                                                         std::optional<TerminalManagerIPCError> error) -> asio::awaitable<void> {
            co_await me->closeNow(why, std::move(error));
        }(self, reason, managerError));
        co_await std::move(closing);
    });
}

asio::awaitable<void> TerminalHostRuntime::closeNow(CloseReason reason, std::optional<TerminalManagerIPCError> managerError) {
    if (stopped_) co_return;
    stopped_ = true;

    std::string line = "Remote terminal host stopping reason=";
    line.append(TerminalHostTransport::rawValue(reason)).append(" managerError=");
    line.append(managerError ? TerminalManagerIPCError::caseName(managerError->kind()) : "none");
    log_->log(platform::SystemLog::Level::info, kLogCategory, line);

    auto taken = std::exchange(transports_, {});
    for (const auto& entry : taken) {
        const auto transport = entry.second;
        try {
            auto closing = transport->close(reason);
            co_await std::move(closing);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
    }
    try {
        const auto manager = manager_;
        auto closing = manager->close();
        co_await std::move(closing);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    try {
        co_await tell(kClosed);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// ---- policy and stop receipts

asio::awaitable<void> TerminalHostRuntime::refreshPolicy() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->refreshNow(); });
}

asio::awaitable<void> TerminalHostRuntime::refreshNow() {
    if (stopped_ || credentialsRevoked_ || !epoch_) co_return;
    if (!cloud_) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
    const auto cloud = cloud_;
    auto fetching = cloud->policy(*epoch_);
    const TerminalJSON answer = co_await std::move(fetching);
    const TerminalJSON* policy = answer.find("policy");
    if (!policy) throw TerminalWireError(TerminalWireFault::invalidHeader, "the answer holds no policy");
    co_await applyNow(*policy);
}

asio::awaitable<void> TerminalHostRuntime::applyPolicy(TerminalJSON policy) {
    return onStrand([self = shared_from_this(), policy = std::move(policy)]() mutable -> asio::awaitable<void> {
        co_await self->applyNow(std::move(policy));
    });
}

asio::awaitable<void> TerminalHostRuntime::applyNow(TerminalJSON policy) {
    if (stopped_ || credentialsRevoked_) throw mismatch("closed");
    const Object* object = policy.objectValue();
    if (!object) throw mismatch("the policy is not an object");
    if (!sameEpoch(*object, epoch_)) throw mismatch("a policy of another manager epoch");
    for (const std::string_view key : {"policyVersion", "stopGeneration", "enabled"}) {
        if (!object->contains(key)) throw mismatch("a policy member is missing");
    }
    const TerminalJSON* newSessions = policy.find("newSessionsAllowed");
    const TerminalJSON* stops = policy.find("pendingStops");
    const TerminalJSON* receivedAt = policy.find("_nativeReceivedAt");
    const TerminalJSON* sourceAge = policy.find("_nativeSourceAgeMs");
    if (!newSessions || !newSessions->boolValue() || !stops || !stops->arrayValue() || !receivedAt ||
        !receivedAt->numberValue() || !sourceAge || !sourceAge->numberValue()) {
        throw mismatch("a policy member has another type");
    }

    TerminalJSON::Array reduced;
    for (const TerminalJSON& stop : *stops->arrayValue()) {
        reduced.emplace_back(keepOnly(stop, {"stopId", "managerEpoch", "ptyId", "stopGeneration"}));
    }
    const double age = *sourceAge->numberValue() + std::max(0.0, (uptimeSeconds() - *receivedAt->numberValue()) * 1000);
    Object request{{"kind", TerminalJSON("policy")},
                   {"version", object->at("policyVersion")},
                   {"stopGeneration", object->at("stopGeneration")},
                   {"enabled", object->at("enabled")},
                   {"newSessionsAllowed", *newSessions},
                   {"sourceAgeMs", TerminalJSON(age)},
                   {"pendingStops", TerminalJSON(std::move(reduced))}};
    const auto manager = manager_;
    auto handing = manager->request(std::move(request));
    const Object answer = co_await std::move(handing);

    const auto receipts = answer.find("stopReceipts");
    if (receipts == answer.end() || !receipts->second.arrayValue()) co_return;
    const TerminalJSON::Array list = *receipts->second.arrayValue();
    const auto cloud = cloud_;
    for (const TerminalJSON& receipt : list) {
        const Object* fields = receipt.objectValue();
        if (!fields) continue;
        const TerminalJSON* confirmed = receipt.find("confirmed");
        const TerminalJSON* status = receipt.find("status");
        if (!confirmed || confirmed->boolValue() != std::optional<bool>(true) || !status ||
            !(*status == TerminalJSON("terminated")) || !sameEpoch(*fields, epoch_)) {
            continue;
        }
        if (!cloud) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
        auto acknowledging =
            cloud->acknowledgeStop(keepOnly(receipt, {"stopId", "managerEpoch", "ptyId", "stopGeneration", "status"}));
        co_await std::move(acknowledging);
    }
}

// ---- console observation

std::uint64_t TerminalHostRuntime::nextRevision() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(clock_.uptime().time_since_epoch()).count();
    const std::uint64_t fromClock = micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
    observationRevision_ = std::max(observationRevision_ + 1, fromClock);
    return observationRevision_;
}

asio::awaitable<TerminalOSObservation> TerminalHostRuntime::sample() {
    if (!observe_ || !blocking_) throw TerminalWireError(TerminalWireFault::closed, "no console observer");
    auto observing = core::blockingCall(*blocking_, observe_);
    co_return co_await std::move(observing);
}

Object TerminalHostRuntime::observationRequest(const TerminalOSObservation& reported, bool transition,
                                               std::uint64_t revision, double sourceAgeMs) {
    return Object{{"kind", TerminalJSON("osObservation")},
                  {"osOwner", TerminalJSON(reported.owner)},
                  {"osSession", TerminalJSON(reported.session)},
                  {"available", TerminalJSON(reported.available)},
                  {"lock", TerminalJSON(toWireText(reported.lock))},
                  {"transition", TerminalJSON(transition)},
                  {"revision", TerminalJSON(std::to_string(revision))},
                  {"sourceAgeMs", TerminalJSON(sourceAgeMs)}};
}

asio::awaitable<void> TerminalHostRuntime::observe() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->observeNow(); });
}

asio::awaitable<void> TerminalHostRuntime::observeNow() {
    if (stopped_) co_return;
    const TerminalOSObservation fresh = co_await sample();
    const std::optional<TerminalOSObservation> previous = observation_;

    TerminalOSObservation reported = fresh;
    if (sleeping_) {
        const TerminalOSObservation& base = previous ? *previous : fresh;
        reported.owner = base.owner;
        reported.session = base.session;
        reported.available = base.available;
        reported.lock = TerminalOSLock::unknown;
    }
    const bool transition = !previous || reported.owner != previous->owner || reported.session != previous->session ||
                            reported.lock != previous->lock || reported.observedAt - previous->observedAt >= 1.0;
    const std::uint64_t revision = nextRevision();
    const double age = std::max(0.0, (uptimeSeconds() - reported.observedAt) * 1000);
    const auto manager = manager_;
    auto sending = manager->request(observationRequest(reported, transition, revision, age));
    co_await std::move(sending);
    if (observationRevision_ == revision) observation_ = reported;
}

asio::awaitable<void> TerminalHostRuntime::invalidateOSObservation() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->invalidateNow(); });
}

asio::awaitable<void> TerminalHostRuntime::invalidateNow() {
    if (stopped_) co_return;
    const std::uint64_t revision = nextRevision();
    std::optional<TerminalOSObservation> base = observation_;
    if (!base) {
        try {
            base = co_await sample();
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
    }
    if (!base) co_return;  // no sample to report against
    TerminalOSObservation invalid = *base;
    invalid.lock = TerminalOSLock::unknown;
    try {
        const auto manager = manager_;
        auto sending = manager->request(observationRequest(invalid, true, revision, 0));
        co_await std::move(sending);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    invalid.observedAt = uptimeSeconds();
    observation_ = invalid;
}

asio::awaitable<void> TerminalHostRuntime::setSleeping(bool sleeping) {
    return onStrand([self = shared_from_this(), sleeping]() -> asio::awaitable<void> {
        self->sleeping_ = sleeping;
        co_await self->invalidateNow();
    });
}

}  // namespace lumorra::host
