#pragma once

#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumorra::webrtc::testing {

// Drops everything (or some RTP packets of what) a connection hands to its ICE transport (media, RTCP, DTLS and SCTP) while closed;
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
            // The probe keeps the state alive for as long as the pad exists.
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                    return static_cast<std::shared_ptr<State>*>(data)->get()->pass(info);
                },
                new std::shared_ptr<State>(state_), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
            gst_object_unref(pad);
        }
        const bool installed = !pads.empty();
        return installed;
    }
    void close() { state_->closed.store(true); }
    void open() { state_->closed.store(false); }
    // Drops one RTP packet in every `n` (0: none) and lets RTCP, DTLS and SCTP through, as a lossy path
    // that keeps the session up would.
    void loseEveryNthRtpPacket(int n) { state_->lossEvery.store(n); }
    std::uint64_t rtpPacketsLost() const { return state_->lost.load(); }

private:
    struct State {
        std::atomic<bool> closed{false};
        std::atomic<int> lossEvery{0};
        std::atomic<std::uint64_t> rtpSeen{0};
        std::atomic<std::uint64_t> lost{0};

        // RTP, not RTCP (payload types 72-79 with the marker bit are RTCP's 200-207); SRTP leaves the header clear.
        static bool isRtp(GstBuffer* buffer) {
            std::uint8_t head[2];
            if (gst_buffer_extract(buffer, 0, head, 2) != 2 || (head[0] & 0xC0) != 0x80) return false;
            const int type = head[1] & 0x7F;
            return type < 72 || type > 79;
        }
        bool lose(GstBuffer* buffer) {
            const int every = lossEvery.load();
            if (every <= 0 || !isRtp(buffer) || ++rtpSeen % static_cast<std::uint64_t>(every) != 0) return false;
            ++lost;
            return true;
        }
        GstPadProbeReturn pass(GstPadProbeInfo* info) {
            if (closed.load()) return GST_PAD_PROBE_DROP;
            if (lossEvery.load() <= 0) return GST_PAD_PROBE_OK;
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                return lose(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
            GST_PAD_PROBE_INFO_DATA(info) = list;
            for (guint i = gst_buffer_list_length(list); i-- > 0;)
                if (lose(gst_buffer_list_get(list, i))) gst_buffer_list_remove(list, i, 1);
            return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumorra::webrtc::testing
