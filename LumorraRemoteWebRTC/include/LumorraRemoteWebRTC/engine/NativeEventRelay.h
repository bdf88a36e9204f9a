#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/stats/WebRTCPeerEngineEvent.h"

#include <functional>
#include <memory>
#include <mutex>

namespace lumorra::webrtc {

// Carries engine events from any producer thread to the peer's handler: one at a time, in the order
// the emits took the lock, each handler call awaited to its end before the next starts. An event goes
// to the handler that was installed when it was emitted; without one it is dropped. The queue has no
// bound, so a slow handler never holds up a producer. Destruction drops whatever is still queued (a
// handler call already running goes on).
class NativeEventRelay {
public:
    using Handler = std::function<core::asio::awaitable<void>(WebRTCPeerEngineEvent)>;

    // The single consumer runs on `executor`, never on a producer's thread.
    explicit NativeEventRelay(core::asio::any_io_executor executor);
    ~NativeEventRelay();
    NativeEventRelay(const NativeEventRelay&) = delete;
    NativeEventRelay& operator=(const NativeEventRelay&) = delete;

    // Takes effect from the next emit on; deliveries already queued keep their handler.
    void setHandler(Handler handler);
    // Never blocks on the consumer and never fails.
    void emit(WebRTCPeerEngineEvent event);

private:
    struct Stream;
    // Holds the stream, not the relay, so the relay can go while this waits.
    static core::asio::awaitable<void> deliver(std::shared_ptr<Stream> stream);

    std::mutex lock_;  // guards handler_ and every send into the stream; nothing else is taken under it
    std::shared_ptr<Stream> stream_;
    std::shared_ptr<const Handler> handler_;
};

}  // namespace lumorra::webrtc
