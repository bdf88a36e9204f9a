#include "LumorraRemoteWebRTC/engine/NativeWebRTCRuntime.h"

#include <gst/gst.h>
#include <openssl/ssl.h>

namespace lumorra::webrtc {

const std::vector<std::string>& NativeWebRTCRuntime::requiredElements() {
    static const std::vector<std::string> elements{
        "webrtcbin", "appsrc",   "appsink",    "capsfilter",   "queue",        "videoconvert", "x264enc",
        "rtph264pay", "rtph264depay", "h264parse", "avdec_h264", "audioconvert", "audioresample", "opusenc",
        "rtpopuspay", "rtpopusdepay", "opusdec",
    };
    return elements;
}

const NativeWebRTCRuntime::State& NativeWebRTCRuntime::initializeOnce() {
    // A function-local static: its initialisation is the single, thread-safe evaluation.
    static const State state = [] {
        State made;
        made.fieldTrials = std::string(kFieldTrials);
        made.gstreamerReady = gst_init_check(nullptr, nullptr, nullptr);
        for (const auto& name : requiredElements()) {
            GstElementFactory* factory = made.gstreamerReady ? gst_element_factory_find(name.c_str()) : nullptr;
            if (factory)
                gst_object_unref(factory);
            else
                made.missingElements.push_back(name);
        }
        made.sslReady = OPENSSL_init_ssl(0, nullptr) == 1;
        return made;
    }();
    return state;
}

}  // namespace lumorra::webrtc
