#pragma once

#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include <gst/gst.h>

#include <utility>
#include <vector>

namespace lumorra::webrtc::testing {

// Keeps a connection's SCTP from taking any more messages off its data channels' queues: the element's
// SCTP encoder blocks in each sink pad until the hold goes. The message a queue had just handed on when the
// hold began waits there (the channel's bufferedAmount no longer counts it); the rest stays in the queue,
// counted. A flush (as a close of the element makes) ends the wait too.
class SctpIntakeHold {
public:
    SctpIntakeHold() = default;
    SctpIntakeHold(const SctpIntakeHold&) = delete;
    SctpIntakeHold& operator=(const SctpIntakeHold&) = delete;
    ~SctpIntakeHold() { release(); }

    // Holds the current element's channels; false when it has no SCTP encoder with channels yet.
    bool hold(const rtc::RtcPeerConnection& connection) {
        const auto* webrtcbin = dynamic_cast<const rtc::WebrtcbinRestartablePeerConnection*>(&connection);
        if (!webrtcbin) return false;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin->element()));
        GValue item = G_VALUE_INIT;
        std::vector<GstPad*> pads;
        for (;;) {
            const GstIteratorResult next = gst_iterator_next(it, &item);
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
            if (name && g_str_equal(name, "sctpenc")) {
                GstIterator* sinks = gst_element_iterate_sink_pads(element);
                GValue pad = G_VALUE_INIT;
                while (gst_iterator_next(sinks, &pad) == GST_ITERATOR_OK) {
                    pads.push_back(GST_PAD(g_value_dup_object(&pad)));
                    g_value_reset(&pad);
                }
                g_value_unset(&pad);
                gst_iterator_free(sinks);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        for (GstPad* pad : pads) {
            const gulong probe = gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
            probes_.emplace_back(pad, probe);
        }
        return !probes_.empty();
    }

    // SCTP takes messages again (on an element not yet closed).
    void release() {
        for (auto& [pad, probe] : std::exchange(probes_, {})) {
            gst_pad_remove_probe(pad, probe);
            gst_object_unref(pad);
        }
    }

private:
    std::vector<std::pair<GstPad*, gulong>> probes_;  // each pad held until its probe is removed
};

}  // namespace lumorra::webrtc::testing
