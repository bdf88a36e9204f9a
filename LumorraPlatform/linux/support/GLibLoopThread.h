#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace lumorra::platform::detail {

// A GLib main loop on a thread of its own, with its own main context (the thread default there), so
// GLib's callbacks never run on, and never wait for, an Asio context.
class GLibLoopThread {
public:
    GLibLoopThread();
    // Runs `finish` on the loop (for last clean-ups that need it), then stops and joins the thread;
    // from the loop's own thread the thread is detached instead.
    ~GLibLoopThread();

    GLibLoopThread(const GLibLoopThread&) = delete;
    GLibLoopThread& operator=(const GLibLoopThread&) = delete;

    // Runs `work` on the loop's thread, in order with other work; at once when called there.
    void invoke(std::function<void()> work);
    // Queues `work` behind what is queued, also when called on the loop's thread (from inside a callback
    // that must return first).
    void post(std::function<void()> work);
    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

// A new private connection to the message bus at `address`, or to the environment's session bus;
// null when there is none. It stays open when the bus goes away (no exit on close). Blocks: call it on
// a loop thread.
GDBusConnection* connectToBus(const std::optional<std::string>& address);

// The same, to the message bus at `address` or else the system bus.
GDBusConnection* connectToSystemBus(const std::optional<std::string>& address);

// How long a method call on the bus may take before it counts as failed.
constexpr int kBusCallTimeoutMs = 10000;

}  // namespace lumorra::platform::detail
