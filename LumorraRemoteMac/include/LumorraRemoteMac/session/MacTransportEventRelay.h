#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumorra::host {

// Carries the peer's events into a host session. File-channel frames of the session's generation go
// straight to the file task engine and never reach the handler; every other event goes to the handler
// once one is installed and is dropped before. The lock guards the two fields only: what it guards is
// copied under it and called after it is released, so a handler may re-enter the relay.
class MacTransportEventRelay : public std::enable_shared_from_this<MacTransportEventRelay> {
public:
    using Handler = std::function<core::asio::awaitable<void>(protocol::RemoteTransportEvent)>;

    struct FileSink {
        protocol::RemoteConnectionGeneration generation;
        std::shared_ptr<protocol::RemoteFileTaskEngine> engine;
    };

    // Other events are handed to the handler on a task started on `executor`. Own it through a shared_ptr.
    explicit MacTransportEventRelay(core::asio::any_io_executor executor);

    void setHandler(Handler handler);
    void setFileSink(std::optional<FileSink> sink);

    core::asio::awaitable<void> emit(protocol::RemoteTransportEvent event);
    // The peer's synchronous event handler: a file frame is routed before it returns; any other event
    // starts a task that awaits emit().
    void deliver(protocol::RemoteTransportEvent event);

    // The engine of the sink when it is set and its generation is the event's.
    std::shared_ptr<protocol::RemoteFileTaskEngine> fileEngine(const protocol::RemoteConnectionGeneration& generation);

private:
    // True when the event was a file frame (routed or dropped).
    bool routeFileFrame(protocol::RemoteTransportEvent& event);

    const core::asio::any_io_executor executor_;
    std::mutex lock_;
    Handler handler_;
    std::optional<FileSink> fileSink_;
};

}  // namespace lumorra::host
