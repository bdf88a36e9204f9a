#include "LumorraRemoteMac/terminal/TerminalHostRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Shielded.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/async/WeakLoop.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"
#include "LumorraRemoteMac/terminal/TerminalHostCloudError.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteMac/terminal/TerminalOSLock.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
constexpr core::Duration kPolicyInterval = std::chrono::seconds(5);
constexpr core::Duration kObservationInterval = std::chrono::milliseconds(250);
constexpr core::Duration kClaimInterval = std::chrono::seconds(1);

asio::awaitable<void> noPause() { co_return; }

// The runtime's transport: a TerminalHostTransport.
class LiveTransport final : public TerminalClaimedTransport {
public:
    explicit LiveTransport(std::shared_ptr<TerminalHostTransport> transport) : transport_(std::move(transport)) {}
    asio::awaitable<void> start(std::string signalToken, std::vector<protocol::RemoteICEServer> iceServers) override {
        return transport_->start(std::move(signalToken), std::move(iceServers));
    }
    asio::awaitable<void> managerFrame(TerminalFrame frame) override { return transport_->managerFrame(std::move(frame)); }
    asio::awaitable<void> close(TerminalHostTransport::CloseReason reason) override { return transport_->close(reason); }

private:
    const std::shared_ptr<TerminalHostTransport> transport_;
};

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
    : core::Actor(pool),
      pool_(std::move(pool)),
      accountID_(std::move(accountID)),
      hostID_(std::move(hostID)),
      manager_(std::move(manager)),
      cloud_(std::move(cloud)),
      session_(std::move(session)),
      endpoints_(std::move(endpoints)),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      log_(environment.log ? std::move(environment.log) : platform::SyslogSystemLog::shared()),
      observe_(std::move(environment.observe)),
      blocking_(std::move(environment.blocking)),
      transportEnvironment_(std::move(environment.transport)),
      makeTransport_(std::move(environment.makeTransport)),
      loops_(strand()) {}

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
        co_await self->startHere(std::move(socketPath), std::move(nonce), std::move(onState));
    });
}

asio::awaitable<void> TerminalHostRuntime::startHere(std::string socketPath, std::string nonce, StateHandler onState) {
    if (epoch_ || stopped_) throw TerminalWireError(TerminalWireFault::closed, "started or closed before");
    onState_ = std::move(onState);

    const std::weak_ptr<TerminalHostRuntime> weak = weak_from_this();
    if (cloud_) {
        cloud_->setCredentialsRejectedHandler([weak]() -> asio::awaitable<void> {
            const auto me = weak.lock();
            if (!me) co_return;
            co_await me->revokeShielded();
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

    co_await observeHere();
    co_await refreshHere();
    startLoops();
    co_await tell(kReady);
}

// ---- the background loops

void TerminalHostRuntime::startLoops() {
    const std::weak_ptr<TerminalHostRuntime> weak = weak_from_this();
    core::Clock* const clock = &clock_;
    loops_.spawn([weak, clock]() {
        return core::weakLoop<TerminalHostRuntime>(
            weak, [clock]() { return core::sleep(*clock, kPolicyInterval, core::TimeBase::continuous); },
            [](TerminalHostRuntime& me) { return me.policyPass(); });
    });
    loops_.spawn([weak, clock]() {
        return core::weakLoop<TerminalHostRuntime>(
            weak, [clock]() { return core::sleep(*clock, kObservationInterval, core::TimeBase::continuous); },
            [](TerminalHostRuntime& me) { return me.observationPass(); });
    });
    // The claim loop claims first, then pauses after every claim.
    loops_.spawn([weak, clock]() {
        const auto first = std::make_shared<bool>(true);
        return core::weakLoop<TerminalHostRuntime>(
            weak,
            [clock, first]() {
                if (std::exchange(*first, false)) return noPause();
                return core::sleep(*clock, kClaimInterval, core::TimeBase::continuous);
            },
            [](TerminalHostRuntime& me) { return me.claimPass(); });
    });
}

asio::awaitable<bool> TerminalHostRuntime::policyPass() {
    std::exception_ptr failure;
    try {
        co_await refreshHere();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failure = std::current_exception();
    }
    if (failure) co_await loopFailed(failure);
    co_return true;
}

asio::awaitable<bool> TerminalHostRuntime::claimPass() {
    std::exception_ptr failure;
    try {
        co_await claimNow();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failure = std::current_exception();
    }
    if (failure) co_await loopFailed(failure);
    co_return true;
}

asio::awaitable<bool> TerminalHostRuntime::observationPass() {
    bool failed = false;
    std::optional<TerminalManagerIPCError> managerError;
    try {
        co_await observeHere();
    } catch (const TerminalManagerIPCError& error) {
        failed = true;
        managerError = error;
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failed = true;
    }
    if (!failed) co_return true;
    auto closing = close(CloseReason::osObservationFailed, std::move(managerError));
    co_await std::move(closing);
    co_return false;
}

// A rejected credential usually revoked the runtime already (the client runs its handler first).
asio::awaitable<void> TerminalHostRuntime::loopFailed(std::exception_ptr failure) {
    if (stopped_ || credentialsRevoked_) co_return;
    bool rejected = false;
    try {
        std::rethrow_exception(failure);
    } catch (const TerminalHostCloudError& error) {
        rejected = error.kind() == TerminalHostCloudFault::credentialsRejected;
    } catch (...) {
    }
    if (rejected) {
        co_await revokeShielded();
        co_return;
    }
    try {
        co_await tell(kPolicyUnavailable);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// ---- claimed sessions

asio::awaitable<void> TerminalHostRuntime::claimNow() {
    if (stopped_ || credentialsRevoked_ || !epoch_) co_return;
    if (!cloud_) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
    const auto cloud = cloud_;
    auto claiming = cloud->claim();
    const TerminalJSON answer = co_await std::move(claiming);
    if (stopped_ || credentialsRevoked_) co_return;
    const Object* object = answer.objectValue();
    if (!object || object->empty()) co_return;
    const TerminalJSON* sessionValue = answer.find("session");
    const Object* session = sessionValue ? sessionValue->objectValue() : nullptr;
    if (!session) co_return;

    if (session->empty()) throw mismatch("an empty session");
    const std::string* id = stringAt(*session, "id");
    if (!id) throw mismatch("a session without an id");
    const std::string* host = stringAt(*session, "hostId");
    if (!host || *host != hostID_) throw mismatch("a session of another host");
    const auto scopes = session->find("scopes");
    if (scopes == session->end() || !(scopes->second == TerminalJSON(TerminalJSON::Array{TerminalJSON("terminal")}))) {
        throw mismatch("a session of other scopes");
    }
    const std::string* controller = stringAt(*session, "controllerDeviceId");
    if (!controller) throw mismatch("a session without a controller");
    const std::string* signalToken = stringAt(*object, "signalToken");
    if (!signalToken) throw mismatch("a session without a signal token");
    const TerminalJSON* iceValue = answer.find("iceServers");
    if (!iceValue) throw mismatch("a session without ICE servers");

    const std::string transportID = *id;
    if (transports_.contains(transportID)) co_return;
    if (const TerminalJSON* policy = answer.find("policy")) {
        co_await applyHere(*policy);
        // Closed or revoked while the manager took the policy: a transport made now would outlive them.
        if (stopped_ || credentialsRevoked_ || transports_.contains(transportID)) co_return;
    }

    const nlohmann::json iceJSON = nlohmann::json::parse(iceValue->toJson().dump());
    std::vector<protocol::RemoteICEServer> iceServers;
    for (const core::JsonReader& server : core::JsonReader(iceJSON).elements()) {
        iceServers.push_back(protocol::RemoteICEServer::fromJson(server));
    }

    const std::weak_ptr<TerminalHostRuntime> weak = weak_from_this();
    TerminalClaimedTransportRequest request;
    request.controllerID = *controller;
    request.transportID = transportID;
    request.managerEpoch = *epoch_;
    request.applyPolicy = [weak](TerminalJSON policy) -> asio::awaitable<void> {
        const auto me = weak.lock();
        if (!me) throw TerminalWireError(TerminalWireFault::closed, "the terminal host is gone");
        auto applying = me->applyPolicy(std::move(policy));
        co_await std::move(applying);
    };
    request.onClosed = [weak](std::string closedID) -> asio::awaitable<void> {
        const auto me = weak.lock();
        if (!me) co_return;
        auto removing = me->removeTransport(std::move(closedID));
        co_await std::move(removing);
    };
    const std::shared_ptr<TerminalClaimedTransport> transport = makeTransport(std::move(request));
    transports_.insert_or_assign(transportID, transport);

    std::exception_ptr failure;
    try {
        auto starting = transport->start(*signalToken, std::move(iceServers));
        co_await std::move(starting);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        auto closing = transport->close(CloseReason::startupFailed);
        co_await std::move(closing);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    std::rethrow_exception(failure);
}

std::shared_ptr<TerminalClaimedTransport> TerminalHostRuntime::makeTransport(TerminalClaimedTransportRequest request) const {
    if (makeTransport_) return makeTransport_(std::move(request));
    TerminalHostTransportEnvironment environment = transportEnvironment_;
    if (!environment.clock) environment.clock = &clock_;
    if (!environment.log) environment.log = log_;
    if (!environment.observe) environment.observe = observe_;
    if (!environment.blocking) environment.blocking = blocking_;
    return std::make_shared<LiveTransport>(std::make_shared<TerminalHostTransport>(
        pool_, accountID_, hostID_, std::move(request.controllerID), std::move(request.transportID),
        std::move(request.managerEpoch), manager_, cloud_, session_, endpoints_, std::move(request.applyPolicy),
        std::move(request.onClosed), std::move(environment)));
}

asio::awaitable<void> TerminalHostRuntime::removeTransport(std::string transportID) {
    return onStrand([self = shared_from_this(), transportID = std::move(transportID)]() -> asio::awaitable<void> {
        self->transports_.erase(transportID);
        co_return;
    });
}

asio::awaitable<void> TerminalHostRuntime::enable() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        if (self->stopped_ || self->credentialsRevoked_) throw TerminalWireError(TerminalWireFault::closed, "closed");
        if (!self->cloud_) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
        const auto cloud = self->cloud_;
        auto enabling = cloud->enable();
        co_await std::move(enabling);
        co_await self->refreshHere();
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
    const std::shared_ptr<TerminalClaimedTransport> transport = found->second;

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

asio::awaitable<void> TerminalHostRuntime::revokeShielded() {
    auto revoking = core::shielded(strand(), [](std::shared_ptr<TerminalHostRuntime> me) -> asio::awaitable<void> {
        co_await me->revokeCredentials();
    }(shared_from_this()));
    co_await std::move(revoking);
}

asio::awaitable<void> TerminalHostRuntime::revokeCredentials() {
    if (stopped_ || credentialsRevoked_) co_return;
    credentialsRevoked_ = true;
    loops_.cancel();

    // The transports close side by side while the manager stops every session.
    const auto taken = std::exchange(transports_, {});
    core::TaskGroup closing(strand());
    for (const auto& entry : taken) {
        const std::shared_ptr<TerminalClaimedTransport> transport = entry.second;
        closing.spawn([transport]() { return transport->close(CloseReason::credentialsRevoked); });
    }
    std::optional<Object> answer;
    try {
        const auto manager = manager_;
        auto stopping = manager->request(Object{{"kind", TerminalJSON("stopAll")}});
        answer = co_await std::move(stopping);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    co_await closing.join();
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
    co_await closeHere(CloseReason::hostStopped, std::nullopt);
    co_await tell(kRevokedStopped);
}

asio::awaitable<void> TerminalHostRuntime::close() { return close(CloseReason::hostStopped); }

asio::awaitable<void> TerminalHostRuntime::close(CloseReason reason, std::optional<TerminalManagerIPCError> managerError) {
    return onStrand([self = shared_from_this(), reason, managerError = std::move(managerError)]() -> asio::awaitable<void> {
        // Must finish even when the caller is cancelled.
        auto closing = core::shielded(self->strand(), [](std::shared_ptr<TerminalHostRuntime> me, CloseReason why,
                                                         std::optional<TerminalManagerIPCError> error) -> asio::awaitable<void> {
            co_await me->closeHere(why, std::move(error));
        }(self, reason, managerError));
        co_await std::move(closing);
    });
}

asio::awaitable<void> TerminalHostRuntime::closeHere(CloseReason reason, std::optional<TerminalManagerIPCError> managerError) {
    if (stopped_) co_return;
    stopped_ = true;
    loops_.cancel();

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
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->refreshHere(); });
}

asio::awaitable<void> TerminalHostRuntime::refreshHere() {
    if (stopped_ || credentialsRevoked_ || !epoch_) co_return;
    if (!cloud_) throw TerminalWireError(TerminalWireFault::closed, "no control plane");
    const auto cloud = cloud_;
    auto fetching = cloud->policy(*epoch_);
    const TerminalJSON answer = co_await std::move(fetching);
    const TerminalJSON* policy = answer.find("policy");
    if (!policy) throw TerminalWireError(TerminalWireFault::invalidHeader, "the answer holds no policy");
    co_await applyHere(*policy);
}

asio::awaitable<void> TerminalHostRuntime::applyPolicy(TerminalJSON policy) {
    return onStrand([self = shared_from_this(), policy = std::move(policy)]() mutable -> asio::awaitable<void> {
        co_await self->applyHere(std::move(policy));
    });
}

asio::awaitable<void> TerminalHostRuntime::applyHere(TerminalJSON policy) {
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
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->observeHere(); });
}

asio::awaitable<void> TerminalHostRuntime::observeHere() {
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
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> { co_await self->invalidateHere(); });
}

asio::awaitable<void> TerminalHostRuntime::invalidateHere() {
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
        co_await self->invalidateHere();
    });
}

}  // namespace lumorra::host
