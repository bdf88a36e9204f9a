#pragma once

#include "LumorraRemoteMac/control/HostAgentConnectionWriter.h"
#include "LumorraRemoteMac/control/HostAgentControlServerError.h"
#include "LumorraRemoteMac/control/HostAgentPeerVerifier.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumorra::host {

// Serves one Unix stream socket in a private folder of this user: at most eight connections at a time,
// each peer checked before a byte is read from it, then length-prefixed JSON-object frames handed to
// the handler, each in its own task, its reply written back as a frame as soon as it is ready (so
// replies may leave in another order than their requests). A bad header or a body that is not a JSON
// object gets the fixed "bad_frame" reply and the connection closes; a rejected peer gets
// "peer_rejected" and nothing more. Connections read on strands of `pool`; handlers run on their own.
// A connection that does not send its first whole frame within `frameLimit` of its start, or any later
// frame within `frameLimit` of that frame's first byte, is closed without a word; between frames a
// connection may stay quiet as long as it likes (sessions and subscriptions keep theirs open). At most
// `maximumFramesInFlight` handlers of one connection run at once: the next frame is read only when one
// of them has finished, so a peer that pipelines frames waits in its socket instead of in our memory.
// An accept that fails (no descriptors or memory left), or a connection that cannot be set up (closed
// then), is followed by a doubling pause before the next accept, the first failure of each run written to
// the trace log; only stop() ends accepting.
class HostAgentControlServer {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Called with each valid frame's body as received and the connection's writer, which it may keep to
    // push frames later; its reply, if any, is written as one frame. Callable from any thread.
    using Handler =
        std::function<core::asio::awaitable<std::optional<Bytes>>(Bytes, std::shared_ptr<HostAgentConnectionWriter>)>;
    // A handler that answers every frame and never needs the writer.
    using BodyHandler = std::function<core::asio::awaitable<Bytes>(Bytes)>;
    // accept4(2) of the listening descriptor: the connection's descriptor or -errno.
    using AcceptCall = std::function<int(int listening)>;

    static constexpr std::size_t maximumConnections = 8;
    static constexpr int backlog = 4;
    static constexpr core::Duration frameLimit = std::chrono::seconds(10);
    static constexpr std::size_t maximumFramesInFlight = 4;

    // Nothing is opened until start(). `clock` bounds each write and frame; it and `fs` must outlive the
    // server and its connections. `log` defaults to the host trace log, `accept` to accept4(2).
    HostAgentControlServer(core::asio::any_io_executor pool, std::filesystem::path path,
                           std::shared_ptr<const HostAgentPeerVerifier> verifier, Handler handler,
                           core::Clock& clock = core::defaultClock(), core::FileSystem& fs = core::FileSystem::system(),
                           std::shared_ptr<HostDiagLog> log = nullptr, AcceptCall accept = {});
    HostAgentControlServer(core::asio::any_io_executor pool, std::filesystem::path path,
                           std::shared_ptr<const HostAgentPeerVerifier> verifier, BodyHandler handler,
                           core::Clock& clock = core::defaultClock(), core::FileSystem& fs = core::FileSystem::system(),
                           std::shared_ptr<HostDiagLog> log = nullptr, AcceptCall accept = {});
    // Does not stop: the owner calls stop().
    ~HostAgentControlServer();

    HostAgentControlServer(const HostAgentControlServer&) = delete;
    HostAgentControlServer& operator=(const HostAgentControlServer&) = delete;

    // Makes the folder this user's with mode 0700 (created with its parents when missing), replaces
    // whatever is at the path by a socket of mode 0600 and starts accepting. Nothing happens while
    // already listening. Throws HostAgentControlServerError ("socket_path_too_long" before touching the
    // disk, "socket_directory" for a link, a non-folder or another user's folder, "socket", "bind"), or
    // the core::FileError of creating a missing folder.
    void start();
    // Stops accepting, shuts every connection down (their writers close, close handlers run) and
    // removes the socket file, without waiting for the connections to finish.
    void stop();

    const std::filesystem::path& path() const noexcept { return path_; }

    // The fixed replies, built once.
    static const Bytes& badFrame();
    static const Bytes& peerRejected();

    class ConnectionSet;
    struct Shared;

private:
    std::filesystem::path path_;
    core::FileSystem& fs_;
    std::shared_ptr<Shared> shared_;
    std::mutex mutex_;  // start() and stop() run one at a time
    int listenFD_ = -1;
    struct Listener;
    std::shared_ptr<Listener> listener_;
};

}  // namespace lumorra::host
