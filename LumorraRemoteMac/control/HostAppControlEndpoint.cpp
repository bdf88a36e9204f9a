#include "LumorraRemoteMac/control/HostAppControlEndpoint.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/json/StrictJson.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using json = nlohmann::json;

namespace {

asio::awaitable<std::optional<HostAppControlEndpoint::Bytes>> serveFrame(
    std::shared_ptr<HostAppControlCoordinator> coordinator, HostAppControlEndpoint::Bytes body,
    std::shared_ptr<HostAgentConnectionWriter> writer) {
    if (!HostAppControlCoordinator::recognizes(body)) co_return HostAppControlEndpoint::refusal(body);
    auto handled = coordinator->handle(std::move(body), std::move(writer));
    co_return co_await std::move(handled);
}

}  // namespace

std::optional<std::filesystem::path> HostAppControlEndpoint::socketPath(const std::filesystem::path& home) {
    return HostAgentPeerPolicy::fittingSocketPath(home / ".lumorra" / "app-control" / "app-control.sock");
}

HostAppControlEndpoint::MakeCoordinator HostAppControlEndpoint::liveCoordinators(
    asio::any_io_executor main, HostAppAccessibility::Services backend, HostAppLiveHumanSignals::Desktop signals) {
    return [main = std::move(main), backend = std::move(backend), signals = std::move(signals)] {
        return HostAppControlCoordinator::create(main, std::make_shared<HostAppAccessibility>(backend), nullptr, true,
                                                 HostAppLiveHumanSignals::create(signals), nullptr);
    };
}

std::shared_ptr<HostAppControlEndpoint> HostAppControlEndpoint::create(
    asio::any_io_executor main, asio::any_io_executor pool, std::optional<std::filesystem::path> path,
    std::shared_ptr<const HostAgentPeerVerifier> verifier, MakeCoordinator makeCoordinator,
    std::shared_ptr<HostDiagLog> diag) {
    return std::make_shared<HostAppControlEndpoint>(Token{}, std::move(main), std::move(pool), std::move(path),
                                                    std::move(verifier), std::move(makeCoordinator), std::move(diag));
}

HostAppControlEndpoint::HostAppControlEndpoint(Token, asio::any_io_executor main, asio::any_io_executor pool,
                                               std::optional<std::filesystem::path> path,
                                               std::shared_ptr<const HostAgentPeerVerifier> verifier,
                                               MakeCoordinator makeCoordinator, std::shared_ptr<HostDiagLog> diag)
    : main_(main),
      pool_(std::move(pool)),
      path_(std::move(path)),
      verifier_(std::move(verifier)),
      makeCoordinator_(std::move(makeCoordinator)),
      diag_(std::move(diag)) {}

asio::awaitable<bool> HostAppControlEndpoint::activate(std::string account) {
    auto self = shared_from_this();
    auto op = [self, account = std::move(account)]() -> asio::awaitable<bool> {
        // Read at the end of this step: a later operation may already have run when the caller resumes.
        auto serves = std::make_shared<bool>(false);
        auto step = self->serialized([self, account, serves] {
            self->activateHere(account);
            *serves = self->running_ && self->running_->account == account;
        });
        co_await std::move(step);
        co_return *serves;
    };
    auto called = core::call(main_, std::move(op));
    co_return co_await std::move(called);
}

asio::awaitable<void> HostAppControlEndpoint::deactivate() {
    auto self = shared_from_this();
    auto op = [self]() -> asio::awaitable<void> {
        auto step = self->serialized([self] { self->stopRunning(); });
        co_await std::move(step);
    };
    auto called = core::call(main_, std::move(op));
    co_await std::move(called);
}

std::optional<std::string> HostAppControlEndpoint::activeAccount() const {
    if (!running_) return std::nullopt;
    return running_->account;
}

asio::awaitable<void> HostAppControlEndpoint::serialized(std::function<void()> operation) {
    auto step = std::make_shared<core::TaskGroup>(main_);
    // The operation runs in its step's task, so a caller that goes away does not leave it half done; each
    // step keeps the one before alive, as dropping a task group cancels it.
    step->spawn([previous = std::exchange(chain_, step), operation = std::move(operation)]() -> asio::awaitable<void> {
        if (previous) co_await previous->join();
        operation();
    });
    co_await step->join();
}

void HostAppControlEndpoint::activateHere(const std::string& account) {
    if (running_ && running_->account == account) return;
    stopRunning();
    if (!path_) return;
    std::shared_ptr<HostAppControlCoordinator> coordinator = makeCoordinator_();
    HostAgentControlServer::Handler handler = [coordinator](Bytes body,
                                                            std::shared_ptr<HostAgentConnectionWriter> writer) {
        return serveFrame(coordinator, std::move(body), std::move(writer));
    };
    auto server = std::make_shared<HostAgentControlServer>(pool_, *path_, verifier_, std::move(handler));
    try {
        server->start();
    } catch (...) {
        if (diag_) diag_->log("app control socket unavailable");
        return;
    }
    running_ = Running{std::move(server), std::move(coordinator), account};
}

void HostAppControlEndpoint::stopRunning() {
    if (!running_) return;
    const Running running = *std::exchange(running_, std::nullopt);
    running.coordinator->endAll();
    running.server->stop();
}

HostAppControlEndpoint::Bytes HostAppControlEndpoint::refusal(std::span<const std::uint8_t> body) {
    json id = nullptr;
    try {
        const json request = core::parseStrictJson(body);
        if (request.is_object() && request.contains("id")) id = request["id"];
    } catch (const std::exception&) {
    }
    try {
        const std::string text = json{{"v", 1}, {"id", id}, {"ok", false}, {"error", "unsupported_op"}}.dump();
        return Bytes(text.begin(), text.end());
    } catch (const std::exception&) {
        constexpr std::string_view fixed = R"({"ok":false,"error":"unsupported_op"})";
        return Bytes(fixed.begin(), fixed.end());
    }
}

}  // namespace lumorra::host
