// The agent core's state: construction, the account with its device key and cloud client, the cloud state and
// the lease renewal, the access policy and its lease, the status and the enrolment proof.
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using json = nlohmann::json;

namespace {

// The remembered-paths file holds one short entry per device of the account: far below this.
constexpr std::size_t maxPathsFileBytes = 1'048'576;

const std::string* textAt(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// A cloud the agent may talk to: TLS, or any scheme on this machine itself.
bool acceptableCloud(const std::string& text) {
    const auto url = core::parseURI(text);
    if (!url) return false;
    if (url->scheme() == "https") return true;
    if (!url->has_authority()) return false;
    const std::string host = url->host();
    return host == "127.0.0.1" || host == "localhost";
}

std::int64_t millisecondsBetween(core::WallPoint from, core::WallPoint to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

NetworkAgentCore::NetworkAgentCore(Options options)
    : core::Actor(options.pool),
      identity_(std::move(options.identity)),
      pins_(std::move(options.pins)),
      activity_(std::move(options.activity)),
      ports_(std::move(options.ports)),
      timing_(options.timing),
      release_(std::move(options.release)),
      forceRelay_(options.forceRelay),
      pathsFile_(std::move(options.pathsFile)),
      fileSystem_(options.fileSystem ? *options.fileSystem : core::FileSystem::system()),
      log_(std::move(options.log)),
      blocking_(std::move(options.blocking)),
      clock_(options.clock ? *options.clock : core::defaultClock()),
      streamPumps_(std::move(options.streamPumps)),
      work_(strand()) {
    loadPaths();
}

NetworkAgentCore::~NetworkAgentCore() = default;

// One bad value spoils the whole file: then nothing is remembered. Nothing is logged. The file is read as the
// regular file it must be: a link, a FIFO (which would hold the start-up in open) or a file past the bound is
// as unreadable as a missing one.
void NetworkAgentCore::loadPaths() {
    if (!pathsFile_) return;
    try {
        const std::optional<std::vector<std::uint8_t>> bytes =
            core::readRegularFile(*pathsFile_, maxPathsFileBytes, fileSystem_);
        if (!bytes) return;
        const json value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return;
        std::map<std::string, NetworkPath> paths;
        for (const auto& [key, path] : value.items()) {
            if (!path.is_string()) return;
            const std::optional<NetworkPath> known = networkPathFromWire(path.get<std::string>());
            if (!known) return;
            paths[key] = *known;
        }
        lastPath_ = std::move(paths);
    } catch (const std::exception&) {
    }
}

void NetworkAgentCore::writeLog(const std::string& line) const {
    if (log_) log_(line);
}

void NetworkAgentCore::announce(std::optional<NetworkAgentAccount> account) {
    // Only the newest change waits; an older one nobody took is dropped.
    while (accountUpdates_.tryReceive()) {
    }
    accountUpdates_.send(std::move(account));
}

// ---- reads -------------------------------------------------------------------------------------------

asio::awaitable<std::optional<NetworkAgentAccount>> NetworkAgentCore::currentAccount() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::optional<NetworkAgentAccount>> {
        co_return self->account_;
    });
}

asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> NetworkAgentCore::currentControl() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> {
        co_return self->control_;
    });
}

asio::awaitable<NetworkCloudState> NetworkAgentCore::cloudState() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<NetworkCloudState> { co_return self->cloud_; });
}

asio::awaitable<std::int64_t> NetworkAgentCore::liveStreams() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::int64_t> {
        std::int64_t total = 0;
        for (const auto& entry : self->sessions_) total += entry.second.streamsOpened;
        co_return total;
    });
}

asio::awaitable<std::map<std::string, NetworkPath>> NetworkAgentCore::rememberedPaths() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<std::map<std::string, NetworkPath>> {
        co_return self->lastPath_;
    });
}

// ---- the account -------------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::setAccount(json request) {
    return onStrand([self = shared_from_this(), request = std::move(request)]() mutable {
        return self->setAccountHere(std::move(request));
    });
}

asio::awaitable<void> NetworkAgentCore::setAccountHere(json request) {
    if (request.is_object()) {
        const auto signedOut = request.find("signedOut");
        if (signedOut != request.end() && signedOut->is_boolean() && signedOut->get<bool>()) {
            if (account_) co_await signOut();
            co_return;
        }
    }
    const std::string* accountId = textAt(request, "accountId");
    const std::string* deviceId = textAt(request, "deviceId");
    const std::string* cloud = textAt(request, "cloud");
    if (!accountId || accountId->empty() || !deviceId || deviceId->empty() || !cloud) co_return;
    if (!acceptableCloud(*cloud)) co_return;
    NetworkAgentAccount candidate{*accountId, *deviceId, *cloud};
    std::optional<std::string> keyId;
    if (const std::string* key = textAt(request, "keyId")) keyId = *key;

    if (account_ == candidate) {
        if (keyId == enrolledKeyId_) co_return;
        enrolledKeyId_ = std::move(keyId);
        announce(account_);
        pushStatus();
        co_return;
    }
    if (account_) co_await signOut();
    account_ = candidate;

    std::shared_ptr<const NetworkSigner> signer;
    try {
        const std::shared_ptr<NetworkIdentityStore> identity = identity_;
        std::string id = candidate.accountId;
        signer = co_await identity->signer(std::move(id));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        writeLog("key unavailable");
    }
    signer_ = signer;
    control_ = nullptr;
    if (signer) {
        try {
            const std::shared_ptr<NetworkAgentPorts> ports = ports_;
            control_ = co_await ports->control(candidate);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            // The runtime then finds no client and reports the cloud offline.
        }
    }
    co_await cloudStateChangedHere(signer ? NetworkCloudState::connecting : NetworkCloudState::offline);
    enrolledKeyId_ = std::move(keyId);
    announce(candidate);
}

asio::awaitable<void> NetworkAgentCore::signOut() {
    std::string reason = "signed_out";
    co_await closeAllHere(std::move(reason));
    account_.reset();
    signer_.reset();
    control_.reset();
    enrolledKeyId_.reset();
    policy_.reset();
    cancel(leaseTimer_);
    // The indicator stays: it belongs to the user, not to the account.
    if (const auto serve = std::exchange(serve_, nullptr)) serve->close();
    co_await cloudStateChangedHere(NetworkCloudState::signedOut);
    announce(std::nullopt);
}

// ---- the cloud state ---------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::cloudStateChanged(NetworkCloudState state) {
    return onStrand([self = shared_from_this(), state] { return self->cloudStateChangedHere(state); });
}

asio::awaitable<void> NetworkAgentCore::cloudStateChangedHere(NetworkCloudState state) {
    co_await runOverdueTimers();
    if (state == cloud_) co_return;
    cloud_ = state;
    writeLog("cloud state=" + std::string(wireText(cloud_)));
    cancel(renewTimer_);
    if (cloud_ == NetworkCloudState::connected) {
        arm(renewTimer_, std::chrono::milliseconds(timing_.renewMs),
            [](NetworkAgentCore& core) -> asio::awaitable<void> {
                core.queue({NetworkAgentOutbound::Renew{}});
                co_return;
            },
            true);
    }
    pushStatus();
}

asio::awaitable<void> NetworkAgentCore::networkChanged() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        co_await self->runOverdueTimers();
        std::vector<std::shared_ptr<NetworkPeerProtocol>> peers;
        for (const auto& entry : self->sessions_) peers.push_back(entry.second.peer);
        for (const auto& peer : peers) co_await peer->networkChanged();
    });
}

// ---- the access policy and its lease ------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::policy(NetworkAgentFrame::Policy frame) {
    policy_ = Policy{frame.access, frame.revision, ports_->now()};
    arm(leaseTimer_, std::chrono::milliseconds(timing_.leaseGraceMs),
        [](NetworkAgentCore& core) { return core.leaseExpired(); }, false);
    if (frame.access != "full") {
        std::string reason = "access_lost";
        co_await closeInboundHere(std::move(reason), {});
    }
    pushStatus();
}

bool NetworkAgentCore::leaseValid() const {
    return policy_ && policy_->access == "full" &&
           millisecondsBetween(policy_->at, ports_->now()) < timing_.leaseGraceMs;
}

asio::awaitable<void> NetworkAgentCore::leaseExpired() {
    writeLog("lease expired");
    std::string reason = "access_lost";
    co_await closeInboundHere(std::move(reason), {});
    pushStatus();
}

// ---- the status --------------------------------------------------------------------------------------

asio::awaitable<json> NetworkAgentCore::status() {
    return onStrand([self = shared_from_this()] { return self->statusHere(); });
}

asio::awaitable<json> NetworkAgentCore::statusHere() {
    std::vector<Session> ordered;
    for (const auto& entry : sessions_) ordered.push_back(entry.second);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Session& a, const Session& b) { return a.startedAt < b.startedAt; });
    json outgoing = json::array();
    json incoming = json::array();
    for (const Session& session : ordered) {
        const std::shared_ptr<NetworkPeerProtocol> peer = session.peer;
        const std::size_t streams = co_await peer->streamCount();
        json entry = {
            {"deviceId", session.peerInfo.deviceId},
            {"name", session.peerInfo.name ? json(*session.peerInfo.name) : json(nullptr)},
            {"sessionId", session.id},
            {"state", session.state},
            {"path", session.path ? json(std::string(wireText(*session.path))) : json(nullptr)},
            {"streams", streams},
        };
        if (session.role == NetworkRole::target) {
            incoming.push_back(std::move(entry));
        } else {
            entry["bytesSent"] = session.bytesSent;
            entry["bytesReceived"] = session.bytesReceived;
            outgoing.push_back(std::move(entry));
        }
    }
    json result = {
        {"ok", true},
        {"pid", static_cast<std::int64_t>(::getpid())},
        {"release", release_ ? json(*release_) : json(nullptr)},
        {"cloud", std::string(wireText(cloud_))},
        {"indicator", indicator_ != nullptr},
        {"outgoing", std::move(outgoing)},
        {"incoming", std::move(incoming)},
        {"account", nullptr},
        {"key", nullptr},
        {"policy", nullptr},
    };
    if (account_) result["account"] = {{"accountId", account_->accountId}, {"deviceId", account_->deviceId}};
    if (signer_) {
        const bool enrolled = cloud_ == NetworkCloudState::connected || (enrolledKeyId_ && *enrolledKeyId_ == signer_->keyId());
        result["key"] = {{"keyId", signer_->keyId()},
                         {"keyKind", std::string(wireText(signer_->keyKind()))},
                         {"enrolled", enrolled}};
    }
    if (policy_) {
        const std::int64_t remaining = timing_.leaseGraceMs - millisecondsBetween(policy_->at, ports_->now());
        result["policy"] = {{"access", policy_->access}, {"leaseRemainingMs", std::max<std::int64_t>(remaining, 0)}};
    }
    co_return result;
}

// ---- the enrolment proof ------------------------------------------------------------------------------

asio::awaitable<json> NetworkAgentCore::enrollProof(json request) {
    return onStrand([self = shared_from_this(), request = std::move(request)]() mutable {
        return self->enrollProofHere(std::move(request));
    });
}

asio::awaitable<json> NetworkAgentCore::enrollProofHere(json request) {
    const auto refused = [](const char* code) { return json{{"ok", false}, {"error", code}}; };
    const std::string* accountId = textAt(request, "accountId");
    const std::string* deviceId = textAt(request, "deviceId");
    if (!accountId || accountId->empty() || !deviceId || deviceId->empty()) co_return refused("invalid_request");
    if (account_ && (account_->accountId != *accountId || account_->deviceId != *deviceId)) {
        co_return refused("account_mismatch");
    }
    const std::string device = *deviceId;
    std::shared_ptr<const NetworkSigner> signer;
    std::string signature;
    try {
        const std::shared_ptr<NetworkIdentityStore> identity = identity_;
        std::string id = *accountId;
        signer = co_await identity->signer(std::move(id));
        signature = signer->sign(NetworkIdentityProof::enrollMessage(device, signer->publicKey()));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        co_return refused("key_unavailable");
    }
    co_return json{{"ok", true},
                   {"publicKey", signer->publicKey()},
                   {"keyKind", std::string(wireText(signer->keyKind()))},
                   {"keyId", signer->keyId()},
                   {"signature", std::move(signature)}};
}

// ---- timers ------------------------------------------------------------------------------------------

void NetworkAgentCore::arm(TimerSlot& slot, core::Duration delay, TimerAction action, bool repeat) {
    cancel(slot);
    slot.armed = ++nextTimer_;
    slot.due = clock_.continuous() + delay;
    slot.period = delay;
    slot.repeat = repeat;
    slot.action = std::move(action);
    slot.task = std::make_unique<core::TaskGroup>(strand());
    TimerSlot NetworkAgentCore::*field = &slot == &leaseTimer_ ? &NetworkAgentCore::leaseTimer_ : &NetworkAgentCore::renewTimer_;
    slot.task->spawn([weak = weak_from_this(), field, number = slot.armed, clock = &clock_] {
        return timerTask(weak, field, number, clock);
    });
}

void NetworkAgentCore::cancel(TimerSlot& slot) {
    slot.armed = 0;
    slot.task.reset();
}

asio::awaitable<void> NetworkAgentCore::timerTask(std::weak_ptr<NetworkAgentCore> weak, TimerSlot NetworkAgentCore::*field,
                                                  std::uint64_t number, core::Clock* clock) {
    for (;;) {
        core::ContinuousPoint due;
        {
            const std::shared_ptr<NetworkAgentCore> self = weak.lock();
            if (!self) co_return;
            const TimerSlot& slot = (*self).*field;
            if (slot.armed != number) co_return;
            due = slot.due;
        }
        // A wait that cannot be armed is tried again rather than left pending with its field marked armed.
        co_await core::Timer(*clock, core::TimeBase::continuous).waitUntilRetrying(due);
        const std::shared_ptr<NetworkAgentCore> self = weak.lock();
        if (!self) co_return;
        TimerSlot& slot = (*self).*field;
        if (slot.armed != number) co_return;  // stopped, or caught up with, while it woke
        const TimerAction action = slot.action;
        if (slot.repeat) {
            slot.due = clock->continuous() + slot.period;
            co_await action(*self);
            continue;
        }
        // Clearing the field cancels this task: the action runs apart from it.
        slot.armed = 0;
        const std::unique_ptr<core::TaskGroup> finished = std::move(slot.task);
        self->work_.spawn([self, action] { return action(*self); });
        co_return;
    }
}

asio::awaitable<void> NetworkAgentCore::runOverdueTimers() {
    const std::array<TimerSlot*, 2> slots{&leaseTimer_, &renewTimer_};
    for (TimerSlot* slot : slots) {
        if (slot->armed == 0 || slot->due > clock_.continuous()) continue;
        const TimerAction action = slot->action;
        if (slot->repeat) {
            arm(*slot, slot->period, action, true);  // the next period runs from now
        } else {
            cancel(*slot);
        }
        co_await action(*this);
    }
}

asio::awaitable<void> NetworkAgentCore::runOnCore(std::weak_ptr<NetworkAgentCore> weak,
                                                  std::function<asio::awaitable<void>(NetworkAgentCore&)> action) {
    const std::shared_ptr<NetworkAgentCore> self = weak.lock();
    if (!self) co_return;
    auto run = [self, action = std::move(action)] { return action(*self); };
    co_await core::call(self->strand(), std::move(run));
}

bool NetworkAgentCore::isReason(std::string_view text) {
    return !text.empty() && text.size() <= 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace lumorra::network
