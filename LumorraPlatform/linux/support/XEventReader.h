#pragma once

#include "LumorraCore/async/Asio.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>

namespace lumorra::platform::x11 {

// Reads the events of a connection of one's own on one executor: every event at hand goes to
// `onEvent`, then it waits for the socket again, until stopped or the server goes. It owns the
// connection and closes it when the last holder lets go (a lost one is left unclosed: closing would
// touch its socket).
class XEventReader final : public std::enable_shared_from_this<XEventReader> {
public:
    using OnEvent = std::function<void(Display*, XEvent&)>;

    XEventReader(Display* display, core::asio::any_io_executor executor, OnEvent onEvent);
    ~XEventReader();
    XEventReader(const XEventReader&) = delete;
    XEventReader& operator=(const XEventReader&) = delete;

    // The first read is posted: events Xlib queued during the set-up are read before any wait.
    void start();
    // Any thread; the wait is cancelled on the executor.
    void stop();
    bool stopped() const noexcept { return stopped_; }

private:
    void arm();
    // Reads every event at hand; false when the server is gone.
    bool drain();
    static void onLost(Display*, void* reader);

    Display* display_;
    core::asio::any_io_executor executor_;
    core::asio::posix::stream_descriptor descriptor_;
    OnEvent onEvent_;
    std::atomic<bool> stopped_{false};
    bool broken_ = false;  // set by Xlib on the executor when the server goes
};

}  // namespace lumorra::platform::x11
