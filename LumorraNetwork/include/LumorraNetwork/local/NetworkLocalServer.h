#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"
#include "LumorraPlatform/app/PeerIdentity.h"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace lumorra::network {

// The agent's Unix socket: admits only processes of this user, reads one JSON request line from each new
// connection within the request limit, and hands the request and the connection to the handler, which
// keeps the connection (true) or has it closed (false). Lines that are too long or no JSON object are
// answered here ("request_too_large", "invalid_request") and never reach the handler.
class NetworkLocalServer {
public:
    NetworkLocalServer(std::filesystem::path path, std::shared_ptr<NetworkLocalHandler> handler,
                       core::asio::any_io_executor pool, std::shared_ptr<const platform::PeerIdentity> peers,
                       core::Clock& clock = core::defaultClock(), uid_t ownUID = ::getuid());
    ~NetworkLocalServer();
    NetworkLocalServer(const NetworkLocalServer&) = delete;
    NetworkLocalServer& operator=(const NetworkLocalServer&) = delete;

    // Its folder private to this user (0700; a link or another user's folder refused with the file error),
    // a stale file at the path replaced, the socket 0600 with a backlog of 64. NetworkLocalError pathTooLong
    // or socket(errno) otherwise. Starting again while listening does nothing.
    void start();
    // Stops listening and removes the socket file; connections already accepted are left alone. Safe when not
    // started and more than once.
    void stop();

    const std::filesystem::path& path() const noexcept { return path_; }

    struct Shared;

private:
    std::filesystem::path path_;
    std::shared_ptr<Shared> shared_;
    std::mutex mutex_;
    bool listening_ = false;
};

}  // namespace lumorra::network
