#include "linux/support/XEventReader.h"

#include "linux/support/XlibDisplays.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::platform::x11 {

namespace asio = core::asio;

XEventReader::XEventReader(Display* display, asio::any_io_executor executor, OnEvent onEvent)
    : display_(display), executor_(executor), descriptor_(std::move(executor), ConnectionNumber(display)),
      onEvent_(std::move(onEvent)) {
    XSetIOErrorExitHandler(display_, onLost, this);
}

XEventReader::~XEventReader() {
    // The descriptor is Xlib's; XCloseDisplay closes it.
    descriptor_.release();
    if (!broken_) xlib::closeDisplay(display_);
}

void XEventReader::onLost(Display*, void* reader) { static_cast<XEventReader*>(reader)->broken_ = true; }

void XEventReader::start() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->stopped_ || !self->drain()) return;
        self->arm();
    });
}

void XEventReader::stop() {
    stopped_ = true;
    asio::post(executor_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->descriptor_.cancel(ignored);
    });
}

void XEventReader::arm() {
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& error) {
                               if (error || self->stopped_) return;
                               if (!self->drain()) return;
                               self->arm();
                           });
}

bool XEventReader::drain() {
    XEventsQueued(display_, QueuedAfterReading);
    while (!stopped_ && !broken_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        onEvent_(display_, event);
    }
    return !broken_;
}

}  // namespace lumorra::platform::x11
