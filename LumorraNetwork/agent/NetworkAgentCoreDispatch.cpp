// The requests of local clients on the agent's socket, and the connections the core keeps: the indicator and
// the local service.
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using json = nlohmann::json;
using Connection = std::shared_ptr<NetworkLocalConnection>;

namespace {

const std::string* textAt(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

json failure(const char* code) { return {{"ok", false}, {"error", code}}; }

// A client that has gone is no reason to stop.
asio::awaitable<void> reply(Connection connection, json object) {
    try {
        co_await connection->sendLine(object);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}


}  // namespace

asio::awaitable<bool> NetworkAgentCore::handle(json request, Connection connection) {
    return onStrand([self = shared_from_this(), request = std::move(request), connection = std::move(connection)]() mutable {
        return self->handleHere(std::move(request), std::move(connection));
    });
}

asio::awaitable<bool> NetworkAgentCore::handleHere(json request, Connection connection) {
    co_await runOverdueTimers();
    // The request goes through its bytes once more, as a client sent them: only an object is one.
    std::string text;
    bool serialised = true;
    try {
        text = core::writeCanonicalJson(request);
    } catch (const std::exception&) {
        serialised = false;
    }
    if (!serialised) {
        json answer = failure("invalid_request");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    std::optional<json> parsed =
        core::parseStrictJsonObject(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    request = parsed ? std::move(*parsed) : json::object();
    const std::string* op = textAt(request, "op");
    const std::string name = op ? *op : std::string();

    if (name == "status") {
        json status = co_await statusHere();
        co_await reply(connection, std::move(status));
        co_return false;
    }
    if (name == "account") {
        co_await setAccountHere(std::move(request));
        json answer = {{"ok", true}};
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (name == "enroll_proof") {
        json proof = co_await enrollProofHere(std::move(request));
        co_await reply(connection, std::move(proof));
        co_return false;
    }
    if (name == "serve") co_return co_await registerServe(std::move(request), std::move(connection));
    if (name == "indicator") co_return co_await registerIndicator(std::move(connection));
    if (name == "disconnect") {
        const std::string* device = textAt(request, "sourceDeviceId");
        if (!device) {
            json answer = failure("invalid_request");
            co_await reply(connection, std::move(answer));
            co_return false;
        }
        std::string reason = "stopped_by_target";
        std::optional<std::string> ofDevice = *device;
        const std::size_t closed = co_await closeInboundHere(std::move(reason), std::move(ofDevice));
        json answer = {{"ok", true}, {"closed", closed}};
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (name == "close_all") {
        const std::string* given = textAt(request, "reason");
        std::string reason = given && isReason(*given) ? *given : "link_disabled";
        const std::size_t closed = co_await closeInboundHere(std::move(reason), {});
        json answer = {{"ok", true}, {"closed", closed}};
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (name == "trust_peer") {
        json answer = co_await trustPeer(std::move(request));
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (name == "connect") co_return co_await connect(std::move(request), std::move(connection));
    if (name == "accept") co_return co_await accept(std::move(request), std::move(connection));
    json answer = failure("unknown_op");
    co_await reply(connection, std::move(answer));
    co_return false;
}

asio::awaitable<bool> NetworkAgentCore::registerServe(json request, Connection connection) {
    const std::string* service = textAt(request, "service");
    const std::string* accountId = textAt(request, "accountId");
    const std::string* deviceId = textAt(request, "deviceId");
    if (!account_) {
        json answer = failure("signed_out");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (!service || *service != "device" || !accountId || *accountId != account_->accountId || !deviceId ||
        *deviceId != account_->deviceId) {
        json answer = failure("account_mismatch");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (const auto previous = std::exchange(serve_, connection)) previous->close();
    json answer = {{"ok", true}};
    co_await reply(connection, std::move(answer));
    watchClose(connection, [connection](NetworkAgentCore& core) { return core.serveClosed(connection); });
    co_return true;
}

asio::awaitable<bool> NetworkAgentCore::registerIndicator(Connection connection) {
    if (const auto previous = std::exchange(indicator_, connection)) previous->close();
    json answer = {{"ok", true}};
    co_await reply(connection, std::move(answer));
    // Offers waiting for an indicator go on.
    releaseIndicatorWaiters();
    pushStatus();
    watchClose(connection, [connection](NetworkAgentCore& core) { return core.indicatorClosed(connection); });
    co_return true;
}

asio::awaitable<json> NetworkAgentCore::trustPeer(json request) {
    const std::string* deviceId = textAt(request, "deviceId");
    const std::string* keyId = textAt(request, "keyId");
    if (!account_ || !deviceId || !keyId || !keyId->starts_with("nk_")) co_return failure("invalid_request");
    try {
        auto trust = [pins = pins_, accountId = account_->accountId, deviceId = *deviceId, keyId = *keyId] {
            pins->trust(accountId, deviceId, keyId);
            return true;
        };
        co_await core::blockingCall(blocking_, std::move(trust));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        co_return failure("pins_unavailable");
    }
    co_return json{{"ok", true}};
}

// What a kept client sends is read and dropped; its end closes it and runs the action on the core.
void NetworkAgentCore::watchClose(Connection connection, std::function<asio::awaitable<void>(NetworkAgentCore&)> action) {
    work_.spawn([weak = weak_from_this(), connection, action = std::move(action)] {
        return watchConnection(weak, connection, action);
    });
}

asio::awaitable<void> NetworkAgentCore::watchConnection(std::weak_ptr<NetworkAgentCore> weak, Connection connection,
                                                        std::function<asio::awaitable<void>(NetworkAgentCore&)> action) {
    for (;;) {
        std::optional<Bytes> chunk;
        try {
            chunk = co_await connection->readChunk();
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
        if (!chunk) break;
    }
    connection->close();
    co_await runOnCore(std::move(weak), std::move(action));
}

asio::awaitable<void> NetworkAgentCore::indicatorClosed(Connection connection) {
    if (indicator_ == connection) indicator_ = nullptr;
    co_return;
}

asio::awaitable<void> NetworkAgentCore::serveClosed(Connection connection) {
    if (serve_ != connection) co_return;
    serve_ = nullptr;
    const std::map<std::string, PendingAccept> pending = std::exchange(pendingAccepts_, {});
    for (const auto& entry : pending) {
        const std::shared_ptr<NetworkStream> stream = entry.second.stream;
        std::string reason = "service_unavailable";
        co_await stream->refuse(std::move(reason));
    }
}

}  // namespace lumorra::network
