/*
 * Scripts the service side of a host session over a loopback HTTP server. The constructor installs
 * one responder, which picks its answer by request path and hands out a claim at most once for
 * each time one is offered. A claim poll that finds nothing gets an empty object after a delay.
 * The session id and the reported states are shared between the responder and the test's calls, so
 * they are kept under one mutex, while the flag that says a claim was taken is atomic. Enrolment
 * is separate: it writes the host's identity to disk and needs no instance.
 */
#include "LumorraMacKit/testing/remote/LoopbackControlPlane.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraRemoteProtocol/host/RemoteHostCapabilities.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <stdexcept>

namespace lumorra::mackit::loopback {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::LoopbackHttpServer;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;

ScriptedResponse json(const nlohmann::json& body, int status = 200) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body.dump();
    return response;
}

// The order matters: activating the account yields the context that both creating the identity and
// binding the credential are given. The credential names the same hostId as the claims and the
// presence answer.
core::asio::awaitable<void> enrolWith(std::shared_ptr<host::HostIdentityStore> store) {
    std::string hash(64, 'a');
    const auto context = co_await store->activateAccount(std::move(hash));
    co_await store->loadOrCreate(context);
    host::HostCredential credential{LoopbackControlPlane::hostId, 1, "Test Host"};
    co_await store->bindCredential(std::move(credential), context);
}

}  // namespace

const std::string LoopbackControlPlane::hostId = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";

// Blocks the caller on a short-lived runtime of its own. The wait is bounded, so a stuck store
// ends in an exception; get() then rethrows whatever the enrolment threw.
void LoopbackControlPlane::enrol(const platform::PlatformPaths& paths) {
    core::Runtime runtime(1, 1);
    auto store = MacRuntime::makeIdentityStore(paths, runtime.workers());
    auto future = boost::asio::co_spawn(runtime.workers(), enrolWith(std::move(store)), boost::asio::use_future);
    if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("enrolment never ended");
    future.get();
}

LoopbackControlPlane::LoopbackControlPlane(bool supportsHostRestart, bool offersClaim, std::vector<std::string> features,
                                           std::chrono::milliseconds hold)
    : supportsHostRestart_(supportsHostRestart),
      features_(std::move(features)),
      hold_(hold),
      sessionId_(core::Uuid::random().lowerText()),
      claimed_(!offersClaim) {
    server.setResponder([this](const RecordedRequest& request) { return answer(request); });
}

// The new id is in place before the flag drops, so the poll that takes this claim finds the new
// session. Offering twice before a poll still gives one claim, with the later id.
void LoopbackControlPlane::offerClaim() {
    {
        std::scoped_lock lock(mutex_);
        sessionId_ = core::Uuid::random().lowerText();
    }
    claimed_ = false;
}

std::vector<std::string> LoopbackControlPlane::states() const {
    std::scoped_lock lock(mutex_);
    return states_;
}

std::string LoopbackControlPlane::sessionId() const {
    std::scoped_lock lock(mutex_);
    return sessionId_;
}

std::size_t LoopbackControlPlane::presenceCalls() const {
    const auto requests = server.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const RecordedRequest& r) {
        return r.target == "/api/v1/remote-host/presence";
    }));
}

// Reads the id through sessionId(), which takes mutex_; calling this with mutex_ already held
// would deadlock.
nlohmann::json LoopbackControlPlane::claim() const {
    const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() + 60s)
                             .count();
    std::vector<std::string> features{std::string(protocol::RemoteControlCapability::availabilityV1)};
    if (supportsHostRestart_) features.emplace_back(protocol::RemoteSignalRecoveryPolicy::hostRestartCapability);
    features.insert(features.end(), features_.begin(), features_.end());
    return {{"session",
             {{"id", sessionId()},
              {"hostId", hostId},
              {"controllerDeviceId", "ab12-cd34-ef56"},
              {"state", "signaling"},
              {"scopes", {"view", "input", "clipboard", "file"}},
              {"requestedCapabilities",
               {{"width", 640}, {"height", 480}, {"fps", 30}, {"codecs", {"h264"}}, {"features", features}}}}},
            {"signalToken", std::string(43, 't')},
            {"signalTokenExpiresAt", expires},
            // The claim must name a server; nothing listens there, so only host candidates are found.
            {"iceServers", {{{"urls", {"stun:127.0.0.1:" + std::to_string(LoopbackHttpServer::refusingPort())}}}}}};
}

ScriptedResponse LoopbackControlPlane::answer(const RecordedRequest& request) {
    const std::string& path = request.target;
    if (path == "/api/v1/remote-host/auth/start") {
        return json({{"id", "0123456789abcdef"}, {"challenge", "c"}, {"expiresAt", 4'000'000'000'000}});
    }
    if (path == "/api/v1/remote-host/presence") {
        return json({{"online", true}, {"hostId", hostId}, {"credentialVersion", 1}, {"expiresAt", 4'000'000'000'000}});
    }
    if (path == "/api/v1/remote-host/sessions/claim") {
        // The exchange tests and takes the claim in one step, so of two polls that arrive together
        // only one gets it.
        if (!claimed_.exchange(true)) return json(claim());
        ScriptedResponse held = json(nlohmann::json::object());
        held.delay = hold_;
        return held;
    }
    if (path == "/api/v1/remote-host/sessions/state") {
        // Parsing without exceptions turns a malformed body into a discarded value, which is no
        // object: nothing is recorded and the answer carries an empty id.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains("state") && body["state"].is_string()) {
            std::scoped_lock lock(mutex_);
            states_.push_back(body["state"].get<std::string>());
        }
        // As the service does: the session it updated.
        const auto id = body.is_object() ? body.value("sessionId", std::string()) : std::string();
        return json({{"session", {{"id", id}}}});
    }
    if (path == "/api/v1/remote-host/room-signal-credential") return json({{"error", "not_found"}}, 404);
    return json(nlohmann::json::object());
}

}  // namespace lumorra::mackit::loopback
