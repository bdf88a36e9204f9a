#pragma once

#include <gst/gst.h>

#include <memory>
#include <shared_mutex>

namespace lumorra::webrtc::rtc {

// How the pad probes of a line or a track reach their owner, which detaches the guard before anything
// else on teardown. Detaching waits out callbacks in progress; a buffer on a streaming thread after that
// finds no owner. Each probe holds the guard until the pad frees the probe.
class WebrtcbinProbeGuard {
public:
    explicit WebrtcbinProbeGuard(void* owner) : owner_(owner) {}

    GstPadProbeReturn run(GstPadProbeCallback callback, GstPad* pad, GstPadProbeInfo* info) {
        std::shared_lock hold(lock_);
        return owner_ ? callback(pad, info, owner_) : GST_PAD_PROBE_OK;
    }
    void detach() {
        std::unique_lock hold(lock_);
        owner_ = nullptr;
    }

private:
    std::shared_mutex lock_;
    void* owner_;
};

namespace detail {

// A probe on `element`'s pad that reaches its owner through `guard`.
gulong probe(GstElement* element, const char* pad, GstPadProbeCallback callback,
             const std::shared_ptr<WebrtcbinProbeGuard>& guard,
             GstPadProbeType type = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST));

}  // namespace detail

}  // namespace lumorra::webrtc::rtc
