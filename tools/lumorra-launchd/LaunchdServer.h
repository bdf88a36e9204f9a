#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace lumorra::launchd {

class LaunchSupervisor;

// Serves the supervisor's socket: each connection of this user (SO_PEERCRED) sends one request line and
// gets one answer line. At most `maximumConnections` are served at once (one more is closed unanswered),
// and a connection whose request has not arrived whole within `requestLimit`, or whose answer cannot be
// written within it, is closed, so a client that stalls holds no place for long. Accept failures (no
// descriptors left) and connections that cannot be set up (closed then) are followed by a back-off before
// the next accept, the first failure of each run logged on standard error; only the acceptor's close ends it.
class LaunchdServer {
public:
    using Acceptor = boost::asio::local::stream_protocol::acceptor;
    // accept4(2) of the listening descriptor: the connection's descriptor or -errno.
    using AcceptCall = std::function<int(int listening)>;
    // The user who opened a connection (SO_PEERCRED of its descriptor); none when it cannot be read.
    using PeerCall = std::function<std::optional<uid_t>(int connection)>;

    static constexpr std::size_t maximumConnections = 16;
    static constexpr std::size_t maximumRequestBytes = 64 * 1024;
    static constexpr core::Duration requestLimit = std::chrono::seconds(5);

    // `supervisor`, `acceptor` and `clock` must outlive every connection; all run on the acceptor's executor.
    LaunchdServer(LaunchSupervisor& supervisor, Acceptor& acceptor, core::Clock& clock = core::defaultClock(),
                  AcceptCall accept = {}, PeerCall peer = {});

    // Accepts until the acceptor is closed.
    core::asio::awaitable<void> run();

    std::size_t connections() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::launchd
