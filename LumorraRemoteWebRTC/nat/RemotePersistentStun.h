#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteProtocol/nat/RemoteStunBinding.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

class RemoteUdpSocket;

// Keeps one UDP socket of the process warm: once started it binds a socket to a port the system chooses
// and, for the rest of the process's life, sends a STUN Binding request from it to each server every
// 20 s, so the home router keeps that port's binding open. Replies are drained and not read. Each cycle
// goes to the diagnostic journal as a "natPrewarm" record (peer "host", generation "prewarm"); no failure
// reaches anyone else. A failed bind is retried next cycle; once bound, the socket is kept for good.
//
// An actor: all state changes run on its strand. There is no stop.
class RemotePersistentStun : public core::Actor, public std::enable_shared_from_this<RemotePersistentStun> {
public:
    // The public servers the process-wide instance keeps its binding with, in order.
    static constexpr std::array<std::string_view, 2> defaultServerURLs{
        "stun:stun.cloudflare.com:3478",
        "stun:stun.l.google.com:19302",
    };
    static constexpr std::chrono::seconds cycleInterval{20};
    static constexpr std::int32_t replyWaitMs = 200;

    // `serverURLs` are read with RemoteStunBinding::udpEndpoint when the loop starts (refused ones are
    // left out); records go to a journal on `journalURL`. The strand runs over `pool`, which also waits
    // for the socket's readiness; names resolve on `blocking`.
    RemotePersistentStun(std::vector<std::string> serverURLs, core::Clock& clock, std::filesystem::path journalURL,
                         core::asio::any_io_executor pool, core::asio::any_io_executor blocking);
    ~RemotePersistentStun() override;

    // The process-wide instance over defaultServerURLs, the system clock and the journal's default file,
    // on threads of its own. Never destroyed.
    static const std::shared_ptr<RemotePersistentStun>& shared();

    // Starts the keep-alive loop once; later calls do nothing. Never fails.
    core::asio::awaitable<void> start();

private:
    core::asio::awaitable<void> loop();
    core::asio::awaitable<void> cycle(const std::vector<protocol::RemoteStunBinding::Endpoint>& servers);
    void record(std::string_view phase, std::optional<std::uint16_t> port) const;

    std::vector<std::string> serverURLs_;
    core::Clock* clock_;
    std::filesystem::path journalURL_;
    core::asio::any_io_executor pool_;
    core::asio::any_io_executor blocking_;
    std::shared_ptr<RemoteUdpSocket> socket_;
    bool started_ = false;
    core::TaskGroup task_;
};

}  // namespace lumorra::webrtc
