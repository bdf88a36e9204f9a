/*
 * Attaches a pad probe whose callback runs through a WebrtcbinProbeGuard, so that it is skipped
 * once the guard is detached.
 */
#include "rtc/WebrtcbinProbeGuard.h"

#include "rtc/GstHandles.h"

namespace lumorra::webrtc::rtc::detail {

namespace {

struct GuardedProbe {
    std::shared_ptr<WebrtcbinProbeGuard> guard;
    GstPadProbeCallback callback;
};

}  // namespace

gulong probe(GstElement* element, const char* pad, GstPadProbeCallback callback,
             const std::shared_ptr<WebrtcbinProbeGuard>& guard, GstPadProbeType type) {
    // Zero tells the caller that no probe was added, here for a null element and below for a pad
    // name the element does not have.
    if (!element) return 0;
    gst::ObjectPtr<GstPad> target(gst_element_get_static_pad(element, pad));
    if (!target) return 0;
    return gst_pad_add_probe(
        target.get(), type,
        [](GstPad* on, GstPadProbeInfo* info, gpointer data) {
            auto* probe = static_cast<GuardedProbe*>(data);
            return probe->guard->run(probe->callback, on, info);
        },
        new GuardedProbe{guard, callback}, [](gpointer data) { delete static_cast<GuardedProbe*>(data); });
}

}  // namespace lumorra::webrtc::rtc::detail
