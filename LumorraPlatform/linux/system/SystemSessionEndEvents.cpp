/*
 * Announces two signs that the user has left: the login session turning inactive and the X screen
 * saver starting. The first comes from a logind watch, the second from a thread that reads its own
 * display connection. Both sources hold the shared observer set weakly and announce into it. The
 * screen saver part is optional: without a display or the extension it stays idle, and session
 * events still arrive.
 */
#include "LumorraPlatform/system/SystemSessionEndEvents.h"

#include "linux/support/XlibDisplays.h"
#include "linux/system/LogindSessionWatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace lumorra::platform {

struct SystemSessionEndEvents::Observers : detail::EventObservers<SessionEndEvent> {};

struct SystemSessionEndEvents::Bus : detail::LogindSessionWatch {
    using LogindSessionWatch::LogindSessionWatch;
};

// Reads the display's screen-saver notifications on its own thread; a pipe wakes it to stop.
struct SystemSessionEndEvents::ScreenSaver {
    // Null means that the screen saver is not being watched, and then there is neither a thread
    // nor an open pipe. The destructor and watchingScreenSaver() both rely on this.
    Display* display = nullptr;
    // The X server assigns extension event numbers at run time, so incoming types are compared
    // with this base plus ScreenSaverNotify.
    int eventBase = 0;
    int wake[2] = {-1, -1};
    std::thread thread;

    ScreenSaver(const std::optional<std::string>& displayName, std::weak_ptr<Observers> observers) {
        display = xlib::openDisplay(displayName ? displayName->c_str() : nullptr);
        if (!display) return;
        int errorBase = 0;
        // The pipe is made last, so on either failure the display is the one thing to give back.
        if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase) || ::pipe(wake) != 0) {
            xlib::closeDisplay(display);
            display = nullptr;
            return;
        }
        XScreenSaverSelectInput(display, DefaultRootWindow(display), ScreenSaverNotifyMask);
        // Selected before the constructor returns, so no start after it is missed.
        XSync(display, False);
        // Started last, as run() reads the display, event base and pipe set up above. From here on
        // the connection belongs to the thread until it has been joined.
        thread = std::thread([this, observers = std::move(observers)] { run(observers); });
    }

    ~ScreenSaver() {
        if (!display) return;
        const char stop = 0;
        // The byte makes wake[0] readable and so ends a poll that has no timeout. The join has to
        // come before the closing below, because the thread uses the display and the pipe until it
        // returns.
        [[maybe_unused]] const auto written = ::write(wake[1], &stop, 1);
        thread.join();
        xlib::closeDisplay(display);
        ::close(wake[0]);
        ::close(wake[1]);
    }

    void run(const std::weak_ptr<Observers>& observers) {
        for (;;) {
            // Xlib may already have read events into its own queue, where poll cannot see them, so
            // the queue is emptied before each wait.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != eventBase + ScreenSaverNotify) continue;
                const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
                // Other states, such as the saver switching off, are not the end of anything.
                if (notify.state != ScreenSaverOn) continue;
                if (auto live = observers.lock()) Observers::announce(live, SessionEndEvent::screensaverStarted);
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            // An interrupted wait comes back as an error with no usable revents, so the loop
            // starts over.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            // A broken display connection ends the thread; otherwise poll would return at once for
            // ever and Xlib would be called on a dead connection.
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
        }
    }
};

SystemSessionEndEvents::SystemSessionEndEvents(std::optional<std::string> systemBusAddress,
                                               std::optional<std::string> displayName)
    : observers_(std::make_shared<Observers>()) {
    screenSaver_ = std::make_unique<ScreenSaver>(displayName, observers_);
    bus_ = std::make_unique<Bus>(std::move(systemBusAddress), "Active",
                                 [weak = std::weak_ptr<Observers>(observers_)](bool active) {
                                     // Becoming active again ends nothing.
                                     auto observers = weak.lock();
                                     if (active || !observers) return;
                                     Observers::announce(observers, SessionEndEvent::sessionResigned);
                                 });
}

SystemSessionEndEvents::~SystemSessionEndEvents() {
    // Stops and joins the screen saver thread first, then drops the logind watch, so both event
    // sources are gone before the remaining members.
    screenSaver_.reset();
    bus_.reset();
}

SessionEndEvents::ObserverToken SystemSessionEndEvents::addObserver(SessionEndEvent event,
                                                                    core::asio::any_io_executor executor,
                                                                    std::function<void()> handler) {
    return observers_->add(event, std::move(executor), std::move(handler));
}

void SystemSessionEndEvents::removeObserver(ObserverToken token) { observers_->remove(token); }

bool SystemSessionEndEvents::watching() const { return bus_->watching(); }

bool SystemSessionEndEvents::watchingScreenSaver() const {
    // The pointer is set by the constructor and left alone afterwards, so the answer stays the
    // same for the object's life.
    return screenSaver_->display != nullptr;
}

}  // namespace lumorra::platform
