#pragma once

#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include <gst/gst.h>
#include <gst/webrtc/nice/nicestream.h>
#include <gst/webrtc/nice/nicetransport.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

namespace lumorra::webrtc::testing {

// Makes the ICE of a connected element fail for real, which a loopback path never does on its own: its
// agent starts over towards a peer that is not there (a closed port, credentials nobody has, no more
// candidates to come) with short check timings, so its checks run out and libnice reports the component
// failed. The secure transport and the channels' association above it are left as they are. False when
// the element has no ICE transport yet.
inline bool failIce(const rtc::RtcPeerConnection& connection) {
    const auto* restartable = dynamic_cast<const rtc::WebrtcbinRestartablePeerConnection*>(&connection);
    if (!restartable) return false;
    GstElement* webrtcbin = restartable->element();
    GstObject* sctp = nullptr;
    g_object_get(webrtcbin, "sctp-transport", &sctp, nullptr);
    if (!sctp) return false;
    GstWebRTCDTLSTransport* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    gst_object_unref(sctp);
    if (!dtls) return false;
    GstWebRTCICETransport* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    gst_object_unref(dtls);
    if (!ice) return false;
    guint stream = 0;
    if (GST_IS_WEBRTC_NICE_TRANSPORT(ice) && GST_WEBRTC_NICE_TRANSPORT(ice)->stream)
        stream = GST_WEBRTC_ICE_STREAM(GST_WEBRTC_NICE_TRANSPORT(ice)->stream)->stream_id;
    const guint component = ice->component == GST_WEBRTC_ICE_COMPONENT_RTP ? 1 : 2;
    gst_object_unref(ice);
    GstWebRTCICE* owner = nullptr;
    g_object_get(webrtcbin, "ice-agent", &owner, nullptr);
    if (!owner) return false;
    NiceAgent* agent = nullptr;
    g_object_get(owner, "agent", &agent, nullptr);
    gst_object_unref(owner);
    if (!agent) return false;
    if (stream == 0) {
        g_object_unref(agent);
        return false;
    }
    g_object_set(agent, "stun-max-retransmissions", 1u, "stun-initial-timeout", 50u, "idle-timeout", 100u, nullptr);
    nice_agent_restart(agent);
    nice_agent_set_remote_credentials(agent, stream, "gone", "gonegonegonegonegonegone");
    NiceCandidate* nobody = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
    nobody->stream_id = stream;
    nobody->component_id = component;
    nobody->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    nobody->priority = 1;
    g_strlcpy(nobody->foundation, "9", sizeof nobody->foundation);
    nice_address_set_from_string(&nobody->addr, "127.0.0.1");
    nice_address_set_port(&nobody->addr, 9);  // discard: nothing answers on loopback
    GSList* candidates = g_slist_append(nullptr, nobody);
    nice_agent_set_remote_candidates(agent, stream, component, candidates);
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    nice_agent_peer_candidate_gathering_done(agent, stream);
    g_object_unref(agent);
    return true;
}

}  // namespace lumorra::webrtc::testing
