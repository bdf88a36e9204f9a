/*
 * Builds GStreamer branches and takes them down. Elements are made one by one, possibly null, and
 * chain checks, links and wraps them in a bin that the caller owns; retire later unhooks such a
 * bin from its feeder and leaves the shutdown to another thread.
 */
#include "rtc/WebrtcbinElements.h"

#include <algorithm>

namespace lumorra::webrtc::rtc::detail {

std::int64_t nowUs() { return static_cast<std::int64_t>(g_get_monotonic_time()); }

GstElement* element(const char* factory) { return gst_element_factory_make(factory, nullptr); }

GstElement* chain(const std::vector<GstElement*>& elements, bool ghostSink, bool ghostSrc) {
    const bool complete = std::none_of(elements.begin(), elements.end(), [](GstElement* e) { return e == nullptr; });
    if (!complete) {
        // New elements carry a floating reference; sinking it first makes the unref free the
        // element.
        for (GstElement* e : elements)
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    GstElement* bin = gst_bin_new(nullptr);
    for (GstElement* e : elements) gst_bin_add(GST_BIN(bin), e);
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        if (!gst_element_link(elements[i], elements[i + 1])) {
            // The bin owns the elements by now, so releasing it releases them too.
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
    }
    if (ghostSink) {
        gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(elements.front(), "sink"));
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
    }
    if (ghostSrc) {
        gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(elements.back(), "src"));
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    }
    // Sinking here gives the caller a full reference, so adding the bin to a pipeline takes a
    // second one.
    return GST_ELEMENT(gst_object_ref_sink(bin));
}

GstElement* capsFilter(const char* text) {
    GstElement* filter = element("capsfilter");
    if (!filter) return nullptr;
    GstCaps* caps = gst_caps_from_string(text);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

// Consumes the caller's reference to the caps; the property keeps its own.
void setCaps(GstElement* filter, GstCaps* caps) {
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void retire(gst::ObjectPtr<GstElement> bin) {
    if (!bin) return;
    gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(bin.get(), "sink"));
    if (gst::ObjectPtr<GstPad> feeder{sink ? gst_pad_get_peer(sink.get()) : nullptr}) {
        gst_pad_add_probe(
            feeder.get(), GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        gst_pad_unlink(feeder.get(), sink.get());
    }
    // Going to the null state waits for the bin's streaming threads, which would deadlock on one
    // of them.
    gst_element_call_async(
        bin.get(),
        [](GstElement* element, gpointer) {
            gst_element_set_state(element, GST_STATE_NULL);
            if (gst::ObjectPtr<GstObject> parent{gst_object_get_parent(GST_OBJECT(element))})
                gst_bin_remove(GST_BIN(parent.get()), element);
        },
        nullptr, nullptr);
}

}  // namespace lumorra::webrtc::rtc::detail
