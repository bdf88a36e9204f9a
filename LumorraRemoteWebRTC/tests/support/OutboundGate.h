#pragma once

#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <vector>

namespace lumorra::webrtc::testing {

// Drops everything a connection hands to its ICE transport (media, RTCP, DTLS and SCTP) while closed;
// ICE's own checks bypass the element, so the path itself stays up.
class OutboundGate {
public:
    // False when the connection has no ICE sink yet.
    bool install(const rtc::RtcPeerConnection& connection) {
        const auto* webrtcbin = dynamic_cast<const rtc::WebrtcbinRestartablePeerConnection*>(&connection);
        if (!webrtcbin) return false;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin->element()));
        GValue item = G_VALUE_INIT;
        std::vector<GstPad*> pads;
        for (;;) {
            const GstIteratorResult next = gst_iterator_next(it, &item);
            // webrtcbin adds elements of its own while streams arrive: the walk starts again then.
            if (next == GST_ITERATOR_RESYNC) {
                for (GstPad* pad : pads) gst_object_unref(pad);
                pads.clear();
                gst_iterator_resync(it);
                continue;
            }
            if (next != GST_ITERATOR_OK) break;
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
            if (name && g_str_equal(name, "nicesink")) pads.push_back(gst_element_get_static_pad(element, "sink"));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        for (GstPad* pad : pads) {
            // The probe keeps the flag alive for as long as the pad exists.
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer data) {
                    return static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->load() ? GST_PAD_PROBE_DROP
                                                                                                : GST_PAD_PROBE_OK;
                },
                new std::shared_ptr<std::atomic<bool>>(closed_),
                [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
            gst_object_unref(pad);
        }
        const bool installed = !pads.empty();
        return installed;
    }
    void close() { closed_->store(true); }
    void open() { closed_->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lumorra::webrtc::testing
