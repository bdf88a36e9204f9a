#pragma once

#include "rtc/GstHandles.h"

#include <cstdint>
#include <vector>

#include <gst/gst.h>

// What the media lines build their branches with.
namespace lumorra::webrtc::rtc::detail {

std::int64_t nowUs();

GstElement* element(const char* factory);

// A bin of `elements` linked in order, with ghost pads named "sink" (unless the first is a source) and "src"
// (unless the last is a sink). Null, releasing everything, when an element is missing or will not link.
GstElement* chain(const std::vector<GstElement*>& elements, bool ghostSink, bool ghostSrc);

GstElement* capsFilter(const char* text);

void setCaps(GstElement* filter, GstCaps* caps);

template <class Visit>
void eachBuffer(GstPadProbeInfo* info, Visit visit) {
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) visit(buffer);
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint count = list ? gst_buffer_list_length(list) : 0;
        for (guint i = 0; i < count; ++i) visit(gst_buffer_list_get(list, i));
    }
}

// Takes a bin out of its pipeline from any thread, its own streaming threads included: the pad that fed
// it drops what still comes (its element never sees not-linked), and the state change and the removal run
// on GStreamer's own thread pool.
void retire(gst::ObjectPtr<GstElement> bin);

}  // namespace lumorra::webrtc::rtc::detail
