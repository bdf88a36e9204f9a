/*
 * Opens a PulseAudio context on a threaded main loop and turns its asynchronous connect into a
 * blocking call. open sleeps in wait, and contextState, on the loop thread, wakes it at each state
 * change. The flag ready_ divides the two ways a failure is told: before it is set through open's
 * result, afterwards through onLost_.
 */
#include "linux/audio/PulseAudioConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/thread-mainloop.h>

namespace lumorra::platform {

PulseAudioConnection::PulseAudioConnection(std::string name, std::function<void(int)> onLost)
    : name_(std::move(name)), onLost_(std::move(onLost)) {}

PulseAudioConnection::~PulseAudioConnection() { close(); }

int PulseAudioConnection::open() {
    if (context_) return 0;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return PA_ERR_INTERNAL;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name_.c_str());
    if (!context_) return PA_ERR_INTERNAL;
    pa_context_set_state_callback(context_, &PulseAudioConnection::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Read before close, which drops the context that holds the error.
        const int code = pa_context_errno(context_);
        close();
        return code != 0 ? code : PA_ERR_CONNECTIONREFUSED;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        close();
        return PA_ERR_INTERNAL;
    }
    int code = 0;
    {
        // Held from the state check to wait, which gives it up while asleep; otherwise a change
        // between the two would be missed and the sleep might not end.
        const Lock hold(*this);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                code = pa_context_errno(context_);
                if (code == 0) code = PA_ERR_CONNECTIONREFUSED;
                break;
            }
            wait();
        }
        ready_ = code == 0;
    }
    // Outside the lock's scope, since close stops the loop, and its thread needs that lock to end.
    if (code != 0) close();
    return code;
}

void PulseAudioConnection::close() {
    if (!loop_) return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        ready_ = false;
        // Cleared first so that the disconnect below does not call contextState.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(loop_);
    }
    // Joins the loop thread, so close must run on another thread and without the lock.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

PulseAudioConnection::Lock::Lock(const PulseAudioConnection& connection) : loop_(connection.loop_) {
    pa_threaded_mainloop_lock(loop_);
}

PulseAudioConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

void PulseAudioConnection::wait() const { pa_threaded_mainloop_wait(loop_); }

void PulseAudioConnection::signal() const { pa_threaded_mainloop_signal(loop_, 0); }

void PulseAudioConnection::contextState(pa_context* context, void* raw) {
    auto* self = static_cast<PulseAudioConnection*>(raw);
    self->signal();
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        self->ready_ = false;
        const int code = pa_context_errno(context);
        if (self->onLost_) self->onLost_(code != 0 ? code : PA_ERR_CONNECTIONTERMINATED);
    }
}

}  // namespace lumorra::platform
