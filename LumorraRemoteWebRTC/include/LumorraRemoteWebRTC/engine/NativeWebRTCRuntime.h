#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// The process-wide set-up of the media framework, done once before any peer-connection factory exists.
struct NativeWebRTCRuntime {
    NativeWebRTCRuntime() = delete;

    // Kept as the engine's own trial set and recorded; webrtcbin has no field trials and ignores it.
    static constexpr std::string_view kFieldTrials =
        "Lumorra-ScreenTransportRecovery/Enabled/WebRTC-FrameDropper/Disabled/"
        "WebRTC-ProbingScreenshareBwe/1.6,6,85,95,-60,3/WebRTC-BweRapidRecoveryExperiment/Enabled/"
        "WebRTC-VideoRateControl/probe_max_allocation:true/WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:100/"
        "WebRTC-RtcEventLogNewFormat/Disabled/Lumorra-RtpFrameMapping/Enabled/";

    // The GStreamer elements the engine builds its connections from.
    static const std::vector<std::string>& requiredElements();

    struct State {
        std::string fieldTrials;                   // as recorded at set-up
        bool gstreamerReady = false;               // gst_init succeeded
        std::vector<std::string> missingElements;  // required elements the registry lacks, in list order
        bool sslReady = false;                     // OpenSSL initialised
    };

    // The first call initialises GStreamer and OpenSSL and checks the elements; concurrent first callers
    // wait for that one evaluation, and later calls only return its result.
    static const State& initializeOnce();
};

}  // namespace lumorra::webrtc
