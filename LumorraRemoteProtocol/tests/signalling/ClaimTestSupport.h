#pragma once

// A signalling room that is never started, so host claims can be prepared on it and completed by
// hand, as its reader would.

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "LumorraCore/net/URLError.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

namespace lumorra::testing {

class UnstartedRoomSocket final : public protocol::RemoteSignalSocket {
public:
    void resume() override {}
    void cancel(int, std::optional<std::vector<std::uint8_t>>) override {}
    core::asio::awaitable<Message> receive() override { throw std::logic_error("the room is never started"); }
    core::asio::awaitable<void> send(Message) override { throw std::logic_error("the room is never started"); }
    void sendPing(PongHandler handler) override { handler(nullptr); }
};

// Fresh for ever (its clock stands at 0) and offering claim delivery.
inline std::shared_ptr<protocol::RemoteSignalRoom> unstartedClaimRoom(core::asio::any_io_executor executor,
                                                                      core::Clock& clock) {
    return std::make_shared<protocol::RemoteSignalRoom>(std::make_shared<UnstartedRoomSocket>(),
                                                        std::string("claim-room"), std::move(executor), clock,
                                                        [] { return 0.0; });
}

inline std::vector<std::uint8_t> claimBytes(const std::string& text) { return {text.begin(), text.end()}; }

// The claim type of the tests: a response is a text that begins with "claim:".
inline std::string decodeClaim(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind("claim:", 0) != 0) throw std::invalid_argument("not a claim");
    return text;
}

inline std::optional<core::URLErrorCode> urlCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const core::URLError& e) {
        return e.urlCode();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace lumorra::testing
