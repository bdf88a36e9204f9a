#pragma once

#include <functional>
#include <string>
#include <string_view>

struct pa_threaded_mainloop;
struct pa_context;

namespace lumorra::platform {

// A context on the user's sound server with its threaded main loop: the server is found the usual way
// (PULSE_SERVER, else the user's runtime folder) and never spawned. Callbacks of everything made on
// the context run on the loop's thread with the loop locked.
class PulseAudioConnection {
public:
    static constexpr std::string_view errorDomain = "PulseAudioErrorDomain";

    // `onLost` runs on the loop thread when the server goes away after open; no lock of ours is held.
    explicit PulseAudioConnection(std::string name, std::function<void(int code)> onLost = {});
    ~PulseAudioConnection();
    PulseAudioConnection(const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

    // Connects and waits until the context is ready; PulseAudio's error number, 0 on success. Blocks.
    int open();
    void close();
    bool isOpen() const { return context_ != nullptr; }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the loop's lock.
    class Lock {
    public:
        explicit Lock(const PulseAudioConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };
    // With the lock held: sleeps until a callback signals the loop.
    void wait() const;
    // From a callback: wakes wait().
    void signal() const;

private:
    static void contextState(pa_context* context, void* self);

    const std::string name_;
    const std::function<void(int)> onLost_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;  // loop thread, or under the lock
};

}  // namespace lumorra::platform
